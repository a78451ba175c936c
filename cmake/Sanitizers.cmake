# KESTRA_SANITIZE: AddressSanitizer + UndefinedBehaviorSanitizer over every
# target (libraries, programs, tests), in a build folder of its own. Any
# report ends the program with an error, so a test that trips one fails.
#
# KESTRA_FUZZ: the libFuzzer targets under tests/fuzz (clang only). Our code
# is instrumented for coverage and checked by ASan + UBSan; only the fuzz
# programs link the fuzzer's main.
option(KESTRA_SANITIZE "Build everything with ASan and UBSan" OFF)
option(KESTRA_FUZZ "Build the libFuzzer targets (clang)" OFF)

set(kestra_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

if(KESTRA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KESTRA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link ${kestra_sanitizers})
    add_link_options(${kestra_sanitizers})
elseif(KESTRA_SANITIZE)
    add_compile_options(${kestra_sanitizers})
    add_link_options(${kestra_sanitizers})
endif()

# Fuzzing alone: the libraries and the fuzz programs, nothing else.
if(KESTRA_FUZZ AND NOT KESTRA_SANITIZE)
    set(KESTRA_FUZZ_ONLY ON)
else()
    set(KESTRA_FUZZ_ONLY OFF)
endif()

# What every test of such a build runs with: stop at the first report, and
# leave leaks in libraries we do not build (see the file) unreported.
set(KESTRA_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
