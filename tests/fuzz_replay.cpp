// Runs inputs of the fuzz target (fuzz/vdfuzz.cpp) without libFuzzer: every
// file in the folders given, in name order, through the target's entry
// point.  The target aborts on what it counts as a finding (and, in a
// sanitizer build, so does any undefined behaviour), so a clean exit means
// every minimized finding and every seed still runs cleanly.  The run must
// also leave the current folder empty: the target's output goes to memory,
// and no unit may fall back to a file of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    for (int a = 1; a < argc; ++a) {
        for (const auto &entry : fs::directory_iterator(argv[a])) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    if (!fs::is_empty(fs::current_path())) {
        std::fprintf(stderr, "the inputs left files in %s\n", fs::current_path().c_str());
        return 1;
    }
    std::printf("%zu inputs ran cleanly\n", files.size());
    return files.empty() ? 1 : 0;
}
