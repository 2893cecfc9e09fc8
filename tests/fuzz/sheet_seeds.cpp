// Writes the loader tests' sheets into a folder, one file each: the fuzzer's seeds and
// the guard check's starting files.
//
//   sheet_seeds DIR
#include <cstdio>

int write_sheet_corpus(const char* dir);  // beside the cases, in tests/unit/test_sheets.cpp

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const int n = write_sheet_corpus(argv[1]);
    if (n <= 0) {
        std::fprintf(stderr, "could not write the sheets into %s\n", argv[1]);
        return 1;
    }
    std::printf("%d sheets in %s\n", n, argv[1]);
    return 0;
}
