// For targets that run the library or the game in a folder of their own: the fuzzer's folder
// (corpus and crash files are relative to it) and the work folder, entered only while an input
// runs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_folder {

inline std::string g_home;    // the fuzzer's own folder
inline std::string g_folder;  // the work folder

class InFolder {
  public:
    InFolder() { Enter(g_folder); }
    ~InFolder() { Enter(g_home); }

  private:
    static void Enter(const std::string& folder) {
        if (chdir(folder.c_str()) != 0) std::abort();
    }
};

// Crash files are written while an input runs, in the fuzzer's folder unless told where.
inline void PointArtifactsHome(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0 ||
            std::strncmp((*argv)[i], "-exact_artifact_path=", 21) == 0)
            return;
    }
    static std::string flag = "-artifact_prefix=" + g_home + "/";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(flag.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

}  // namespace fuzz_folder
