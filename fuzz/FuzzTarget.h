#pragma once

// The two entry points libFuzzer calls; every fuzzer defines LLVMFuzzerTestOneInput, and
// LLVMFuzzerInitialize where it sets something up once for the whole run.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
