# What a clean build costs. Most of a source's compile time goes to the large
# headers it reads (nlohmann/json, GoogleTest, GTK and WebKitGTK) and the
# templates they instantiate, not to its own lines: each target compiles its
# sources together, a few to a batch, so that those are read once per batch
# (CMake's unity build; -DCMAKE_UNITY_BUILD=OFF compiles each source alone).
if(NOT DEFINED CMAKE_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
endif()

# LLVM's lld links in about half the processor time of GNU ld, most of which
# goes to the debugging information; the hardening flags (relro, now) are the
# same for both.
find_program(KRV_LLD ld.lld)
if(KRV_LLD)
    add_link_options(-fuse-ld=lld)
else()
    message(STATUS "No ld.lld (Debian's lld): the programs are linked with the compiler's default linker")
endif()
