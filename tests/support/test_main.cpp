// Every test program runs its tests in a fresh working directory on the scripted host, so
// that Log.txt, saves and archives of parallel tests never meet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("DORIZ_HOST", "scripted", 0);
    std::string tmpl = (std::filesystem::temp_directory_path() / "doriz-test-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    if (dir == nullptr || chdir(dir) != 0) {
        perror("test working directory");
        return 2;
    }
    int result = RUN_ALL_TESTS();
    if (chdir("/") == 0 && std::getenv("DORIZ_KEEP_TEST_DIR") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return result;
}
