// Every test program runs in a fresh working directory on the scripted host, so that Log.txt,
// saves and archives of parallel tests never meet; the directory is emptied after each test,
// so that tests run one after another in one process do not meet either.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class EmptyFolderAfterEachTest : public ::testing::EmptyTestEventListener {
  public:
    explicit EmptyFolderAfterEachTest(std::string folder) : folder_(std::move(folder)) {}

    void OnTestEnd(const ::testing::TestInfo&) override {
        if (std::getenv("DORIZ_KEEP_TEST_DIR") != nullptr) return;
        // The folder itself stays: the library keeps the paths it was started in.
        if (chdir(folder_.c_str()) != 0) perror("test working directory");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

  private:
    std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("DORIZ_HOST", "scripted", 0);
    // A death test's child started afresh works in its parent's folder, as a forked one does,
    // and leaves the folder to the parent.
    const char* parent_folder = std::getenv("DORIZ_TEST_FOLDER");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parent_folder != nullptr) {
        if (chdir(parent_folder) != 0) {
            perror("test working directory");
            return 2;
        }
        return RUN_ALL_TESTS();
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "doriz-test-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    if (dir == nullptr || chdir(dir) != 0) {
        perror("test working directory");
        return 2;
    }
    setenv("DORIZ_TEST_FOLDER", dir, 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptyFolderAfterEachTest(dir));
    int result = RUN_ALL_TESTS();
    if (chdir("/") == 0 && std::getenv("DORIZ_KEEP_TEST_DIR") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return result;
}
