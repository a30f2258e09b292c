# Toolchain for the libFuzzer build: clang 14, with every object of the library and
# the host layers carrying the fuzzer's coverage instrumentation.
find_program(KW_CLANG NAMES clang-14 clang REQUIRED)
find_program(KW_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${KW_CLANG})
set(CMAKE_CXX_COMPILER ${KW_CLANGXX})
set(CMAKE_C_FLAGS_INIT "-fsanitize=fuzzer-no-link")
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=fuzzer-no-link")
# C programs linked against the C++ library need the C++ half of the UBSan runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fsanitize-link-c++-runtime")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-lstdc++")
