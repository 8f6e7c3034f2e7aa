// Marks a hot kernel to be built for AVX2 machines beside the plain x86-64
// build, the copy chosen when the program loads. Only GCC resolves such
// clones across translation units; with other compilers the kernel is built
// once, for the baseline.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define MP3_KERNEL_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define MP3_KERNEL_CLONES
#endif
