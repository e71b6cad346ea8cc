# Compiler settings shared by every target of the project.
#
# Later stages compare floating-point values exactly, so no fast-math and no contraction of
# multiply-adds; release builds are optimised for any x86-64-v2 machine, never for the build host.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_compile_options(-march=x86-64-v2)
endif()

set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O3 -DNDEBUG")

if(MARROW_SANITIZE)
    set(marrow_sanitize_flags -fsanitize=address,undefined,float-cast-overflow
                              -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${marrow_sanitize_flags})
    add_link_options(${marrow_sanitize_flags})
endif()

# Warnings for the project's own sources (JUCE's are left alone).
add_library(marrow_warnings INTERFACE)
target_compile_options(marrow_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
