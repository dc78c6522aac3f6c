/* limit: the throughput ceiling of a whole-file search on this machine.
 *
 *   limit FILE
 *
 * Maps FILE read-only, makes one vectorised pass over every byte (a sum, printed so that the
 * compiler cannot drop the pass) and unmaps it: the least work any search of the mapped file
 * must do. bench/run times it like a search tool, as a whole process.
 *
 * Built natively with -O2 -march=native (AVX2 where the machine has it) and as a Win32 program
 * with i686-w64-mingw32-gcc-posix -O2 -msse2, run under Wine, so that each platform is measured
 * against its own ceiling.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* _mm_sad_epu8 against zero adds 8 bytes into each 64-bit lane: at most 8 * 255 per vector, so
 * a 64-bit lane cannot overflow for any file a 64-bit size can describe. */
static uint64_t SumBytes(const uint8_t* p, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
#if defined(__AVX2__)
    __m256i acc256 = _mm256_setzero_si256();
    const __m256i zero256 = _mm256_setzero_si256();
    for (; i + 128 <= n; i += 128) {
        __m256i a = _mm256_loadu_si256((const __m256i*)(p + i));
        __m256i b = _mm256_loadu_si256((const __m256i*)(p + i + 32));
        __m256i c = _mm256_loadu_si256((const __m256i*)(p + i + 64));
        __m256i d = _mm256_loadu_si256((const __m256i*)(p + i + 96));
        acc256 = _mm256_add_epi64(acc256, _mm256_sad_epu8(a, zero256));
        acc256 = _mm256_add_epi64(acc256, _mm256_sad_epu8(b, zero256));
        acc256 = _mm256_add_epi64(acc256, _mm256_sad_epu8(c, zero256));
        acc256 = _mm256_add_epi64(acc256, _mm256_sad_epu8(d, zero256));
    }
    uint64_t lanes256[4];
    _mm256_storeu_si256((__m256i*)lanes256, acc256);
    total += lanes256[0] + lanes256[1] + lanes256[2] + lanes256[3];
#endif
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128((const __m128i*)(p + i));
        __m128i b = _mm_loadu_si128((const __m128i*)(p + i + 16));
        __m128i c = _mm_loadu_si128((const __m128i*)(p + i + 32));
        __m128i d = _mm_loadu_si128((const __m128i*)(p + i + 48));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(a, zero));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(b, zero));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(c, zero));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(d, zero));
    }
    uint64_t lanes[2];
    _mm_storeu_si128((__m128i*)lanes, acc);
    total += lanes[0] + lanes[1];
    for (; i < n; ++i) total += p[i];
    return total;
}

#if defined(_WIN32)
static int SumFile(const char* path, uint64_t* sum, uint64_t* size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER length;
    int ok = GetFileSizeEx(file, &length);
    *size = ok ? (uint64_t)length.QuadPart : 0;
    *sum = 0;
    if (ok && *size > 0) {
        HANDLE mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, 0, 0, NULL);
        const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : NULL;
        if (view) {
            *sum = SumBytes((const uint8_t*)view, (size_t)*size);
            UnmapViewOfFile(view);
        } else {
            ok = 0;
        }
        if (mapping) CloseHandle(mapping);
    }
    CloseHandle(file);
    return ok;
}
#else
static int SumFile(const char* path, uint64_t* sum, uint64_t* size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0;
    *size = ok ? (uint64_t)st.st_size : 0;
    *sum = 0;
    if (ok && *size > 0) {
        void* view = mmap(NULL, (size_t)*size, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
            *sum = SumBytes((const uint8_t*)view, (size_t)*size);
            munmap(view, (size_t)*size);
        } else {
            ok = 0;
        }
    }
    close(fd);
    return ok;
}
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: limit FILE\n", stderr);
        return 2;
    }
    uint64_t sum = 0;
    uint64_t size = 0;
    if (!SumFile(argv[1], &sum, &size)) {
        fprintf(stderr, "limit: cannot map %s\n", argv[1]);
        return 2;
    }
    printf("%llu %llu\n", (unsigned long long)size, (unsigned long long)sum);
    return 0;
}
