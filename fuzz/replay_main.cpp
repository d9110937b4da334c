// Replays inputs through one fuzz target, once each, without libFuzzer:
// the kept corpus and the inputs of the faults that fuzzing found, as a
// plain test.  Arguments are files or directories (every file in them but
// README files and dot files, in name order).
//
// With --known, the inputs are faults not mended yet: each runs in a child
// process and must still fail there.  While all of them do, the replay
// ends with status 77 (the test shows as skipped); one that passes fails
// the replay, so that its mark is taken off and it joins the others.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_inputs(const std::string& path, std::vector<std::string>* inputs) {
    if (!is_directory(path)) {
        inputs->push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.' || name.compare(0, 6, "README") == 0) continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) inputs->push_back(path + "/" + name);
}

bool read_input(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void run_input(const std::vector<uint8_t>& bytes) {
    // A copy of its own, so that reading past the end is caught.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
    bool known = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--known") == 0) known = true;
        else add_inputs(argv[i], &inputs);
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

    int still_failing = 0;
    for (const std::string& path : inputs) {
        std::vector<uint8_t> bytes;
        if (!read_input(path, &bytes)) {
            std::fprintf(stderr, "can't read %s\n", path.c_str());
            return 1;
        }
        if (!known) {
            run_input(bytes);
            continue;
        }
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            run_input(bytes);
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            std::perror("fork");
            return 1;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::fprintf(stderr, "%s: the known fault no longer shows; take its mark off\n", path.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s: known fault still shows\n", path.c_str());
        ++still_failing;
    }
    if (known) {
        std::fprintf(stderr, "%d known faults still show\n", still_failing);
        return still_failing > 0 ? 77 : 0;
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
