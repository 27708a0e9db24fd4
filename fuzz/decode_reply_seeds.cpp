// Writes the reply lines of the reader's test table into a directory, one
// file each, as the fuzzer's seed corpus.

#include "protocol/reply_cases.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: decode_reply_seeds DIRECTORY\n";
        return 2;
    }
    std::filesystem::path directory = argv[1];
    for (const auto& reply : krv::protocol::testing::reply_cases) {
        std::ofstream(directory / reply.name, std::ios::binary) << reply.line;
    }
    return 0;
}
