/*
 * Builds the text of a launchd property list for one job: the XML header, then a dict with Label,
 * ProgramArguments and RunAtLoad. Every caller-supplied string goes through xml_text, so a label,
 * path or argument cannot break the markup.
 */
#include "shell/login_item/launchd_job.hpp"

namespace krv::shell {
namespace {

// Escapes the five XML special characters one byte at a time and copies every other byte,
// including non-ASCII ones, unchanged. For example, a&"b becomes a&amp;&quot;b.
std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string launchd_job_text(std::string_view label, const std::filesystem::path& program,
                             std::span<const std::string> args) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n";
    text += "\t<key>Label</key>\n\t<string>" + xml_text(label) + "</string>\n";
    text += "\t<key>ProgramArguments</key>\n\t<array>\n";
    // The program is the first array element, which launchd runs as the program. The args follow
    // in their given order.
    text += "\t\t<string>" + xml_text(program.native()) + "</string>\n";
    for (const std::string& arg : args) {
        text += "\t\t<string>" + xml_text(arg) + "</string>\n";
    }
    text += "\t</array>\n";
    // Started once at login; no KeepAlive, so an ended program stays ended.
    text += "\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
    return text;
}

} // namespace krv::shell
