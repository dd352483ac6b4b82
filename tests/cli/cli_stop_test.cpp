// Ctrl+C (SIGINT) in the two modes without downloads, and a second Ctrl+C, on Linux; a killed
// image export on Linux and Windows.
//
// The program is held at an exact line of its output: its standard output is a pipe of one page
// that the test has filled so far that the line before the chosen one just fits. The program then
// blocks writing the chosen line (the progress line of an item: the item is worked on once the
// line is out), the test sends SIGINT, waits until the signal is taken, and lets the output flow.
// The first Ctrl+C then ends the run after that item; a second one ends the program at once,
// still blocked, with exit code 130. On Windows the pipe is an anonymous one of one page
// (CreatePipe's size): a write that does not fit beside what it holds waits until it is read, so
// the program is held the same way, and killed there with TerminateProcess.
#include <gtest/gtest.h>

#include <QImage>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "operations/picture/picture_codec.h"
#include "support/process.h"
#include "support/sheet_workbook.h"
#include "support/test_support.h"
#include "xlsx/cores.h"
#include "xlsx/xlsx.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

const std::string kSep(55, '=');

// Waits for `done` (checked every 10 ms) for at most a minute.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifndef _WIN32
std::string proc_file(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// Whether a signal sent to the process still waits to be taken (its handler not yet run).
bool signal_pending(pid_t pid) {
    const std::string status = proc_file(pid, "status");
    for (const char* field : {"SigPnd:", "ShdPnd:"}) {
        const auto at = status.find(field);
        if (at == std::string::npos) return true;
        if (std::stoull(status.substr(at + std::string(field).size()), nullptr, 16) != 0) return true;
    }
    return false;
}

// tabrova-cli with its standard output held at a line (see the top of this file).
class HeldCli {
public:
    // `before`: everything the program writes before the line it is to be held at; `tmpdir` its
    // temporary folder; `err` the file that receives its standard error.
    HeldCli(const std::vector<std::string>& args, const std::string& before, const fs::path& tmpdir,
            const fs::path& err)
        : err_path_(err) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_fd_ = fds[0];
        // One page: a write that does not fit beside what the pipe holds waits for all of it.
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        capacity_ = fcntl(fds[1], F_GETPIPE_SZ);
        if (capacity_ != 4096 || before.size() >= std::size_t(capacity_)) {
            ::close(fds[1]);
            throw std::runtime_error("a pipe of one page is not to be had");
        }
        filler_ = std::size_t(capacity_) - before.size();
        const std::string filler(filler_, '#');
        if (::write(fds[1], filler.data(), filler.size()) != ssize_t(filler.size())) throw std::runtime_error("fill");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env_text = {"NO_COLOR=1", "TMPDIR=" + tmpdir.string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.rfind("NO_COLOR=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) env_text.push_back(entry);
        }
        const std::string program = (testsupport::bin_dir() / "tabrova-cli").string();
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + program);
    }
    ~HeldCli() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }

    // Waits until the program is blocked writing to the full pipe.
    bool held() {
        return wait_for([&] {
            int queued = 0;
            return ioctl(read_fd_, FIONREAD, &queued) == 0 && queued == capacity_ &&
                   proc_file(pid_, "wchan").find("pipe_write") != std::string::npos;
        });
    }
    pid_t pid() const { return pid_; }
    // Kills the program (SIGKILL: no handler runs, nothing is cleaned up) and waits for its end:
    // whether it ended by that signal.
    bool kill_now() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return false;
        reaped_ = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Sends SIGINT and waits until the program has taken it.
    bool interrupt() {
        ::kill(pid_, SIGINT);
        return wait_for([&] { return !signal_pending(pid_); });
    }
    // Waits for the end (a minute at most) without reading: the exit code, -1 if it did not end.
    int end_without_reading() {
        int status = 0;
        const bool ended = wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads the output to its end, then waits for the exit code.
    int finish() {
        drain();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the program wrote (the test's filler taken off).
    std::string out() {
        drain();
        return out_.substr(std::min(filler_, out_.size()));
    }
    std::string err() const { return testsupport::read_file(err_path_); }

private:
    void drain() {
        char buf[4096];
        for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) out_.append(buf, std::size_t(n));
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int read_fd_ = -1;
    int capacity_ = 0;
    std::size_t filler_ = 0;
    fs::path err_path_;
    std::string out_;
};
#else
// tabrova-cli with its standard output held at a line (see the top of this file): an anonymous
// pipe of one page, filled by the test up to the room of what the program writes before that line.
class HeldCli {
public:
    static constexpr DWORD kCapacity = 4096;

    HeldCli(const std::vector<std::string>& args, const std::string& before, const fs::path& tmpdir,
            const fs::path& err) {
        if (before.size() >= kCapacity) throw std::runtime_error("the lines before do not fit in one page");
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_, &write_end, &sa, kCapacity)) throw std::runtime_error("pipe");
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        const std::string filler(kCapacity - before.size(), '#');
        DWORD written = 0;
        if (!WriteFile(write_end, filler.data(), DWORD(filler.size()), &written, nullptr) ||
            written != filler.size()) {
            CloseHandle(write_end);
            throw std::runtime_error("fill");
        }
        HANDLE in = testsupport::detail::inheritable_file(L"NUL", false);
        HANDLE err_file = testsupport::detail::inheritable_file(err, true);
        const std::string tmp = xlsx::path_to_utf8(tmpdir);
        const bool started = testsupport::detail::start(
            testsupport::program_path("tabrova-cli"), args, {"NO_COLOR=1", "TMP=" + tmp, "TEMP=" + tmp}, in,
            write_end, err_file, CREATE_NO_WINDOW, pi_);
        CloseHandle(in);
        CloseHandle(err_file);
        CloseHandle(write_end);
        if (!started) throw std::runtime_error("cannot start tabrova-cli");
    }
    ~HeldCli() {
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, INFINITE);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        if (read_) CloseHandle(read_);
    }

    // Waits until the program has begun the write that does not fit: the pipe holds more than
    // its page, the program waits in that write.
    bool held() {
        return wait_for([&] {
            DWORD queued = 0;
            return PeekNamedPipe(read_, nullptr, 0, nullptr, &queued, nullptr) && queued > kCapacity;
        });
    }
    // Ends the program with TerminateProcess (no handler runs, nothing is cleaned up) and waits
    // for its end: whether it ended so.
    bool kill_now() {
        const UINT code = 0x7A;
        if (!TerminateProcess(pi_.hProcess, code) || WaitForSingleObject(pi_.hProcess, 60000) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD exit_code = 0;
        GetExitCodeProcess(pi_.hProcess, &exit_code);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        pi_ = {};
        return exit_code == code;
    }

private:
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION pi_{};
};
#endif

std::string png_bytes(int width, QRgb colour) {
    QImage image(width, 9, QImage::Format_RGB32);
    image.fill(colour);
    return excel_handler::picture::encode_png(image);
}

std::string header(const std::string& label, const std::string& file) {
    return kSep + "\n开始处理 - " + label + "\n文件数: 1\n\n>>> 处理文件 [1/1]: " + file + "\n";
}
#ifndef _WIN32
std::string stopped_tail(int success) {
    return "[提示] 用户已停止处理\n\n处理已停止!  成功: " + std::to_string(success) + ",  失败: 0\n" + kSep + "\n";
}
#endif

class CliStop : public ::testing::Test {
protected:
    CliStop() { fs::create_directories(tmp); }

    // `count` pictures in B1, B2, ... of sheet "S", added with the workbook layer.
    fs::path picture_workbook(int count = 5) {
        const fs::path plain = dir / "plain.xlsx";
        testsupport::write_sheet_workbook(plain, {{"S", {{"name"}}}});
        auto wb = xlsx::Workbook::load(plain.string());
        for (int i = 0; i < count; ++i) {
            xlsx::NewPicture p = xlsx::NewPicture::from_png_bytes(
                std::make_shared<const std::string>(png_bytes(11 + i, qRgb(40 * i, 0, 0))));
            p.from.col = 1;
            p.from.row = i;
            wb->worksheets().front()->add_picture(std::move(p));
        }
        const fs::path book = dir / "pictures.xlsx";
        wb->save(book.string());
        return book;
    }
    // Sequence numbers 1 to 5 in column A of sheet "S", and the pictures 1.png to 5.png.
    fs::path sequence_workbook() {
        const fs::path book = dir / "seq.xlsx";
        testsupport::write_sheet_workbook(book, {{"S", {{1}, {2}, {3}, {4}, {5}}}});
        for (int i = 1; i <= 5; ++i) testsupport::write_file(pics / (std::to_string(i) + ".png"), png_bytes(10 + i, 0xFF2060A0u));
        return book;
    }

    testsupport::TempDir dir;
    fs::path tmp = dir / "tmp";  // the program's temporary folder
    fs::path pics = dir / "pics";
};

const std::string kInsertBefore =
    header("本地图片插入表格", "seq.xlsx") + "  插入: [S] 行1 - 1.png\n  插入: [S] 行2 - 2.png\n";

#ifndef _WIN32
const std::string kExportBefore = header("Tabrova", "pictures.xlsx") + "  扫描工作表 [S]，发现 5 个图片对象...\n"
                                  "  导出: [S] B列 行1...\n  导出: [S] B列 行2...\n";

TEST_F(CliStop, SigintDuringImageExportKeepsThePicturesUpToTheOneInHand) {
    const fs::path book = picture_workbook();
    HeldCli cli({"image-export", "--image-col", "B", "--naming-col", "", "--output-dir", (dir / "out").string(),
                 book.string()},
                kExportBefore, tmp, dir / "stderr.txt");
    ASSERT_TRUE(cli.held());
    ASSERT_TRUE(cli.interrupt());
    EXPECT_EQ(cli.finish(), 130);
    EXPECT_EQ(cli.out(), kExportBefore + "  导出: [S] B列 行3...\n  [成功] S: img_B1.png\n  [成功] S: img_B2.png\n"
                                         "  [成功] S: img_B3.png\n" + stopped_tail(3));
    EXPECT_EQ(cli.err(), "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"img_B1.png", "img_B2.png", "img_B3.png"}));
}

TEST_F(CliStop, SigintDuringLocalInsertionSavesNothingAndLeavesNoTemporaryFiles) {
    const fs::path book = sequence_workbook();
    HeldCli cli({"local-insert", "--image-dir", pics.string(), "--save-path", (dir / "saved.xlsx").string(),
                 book.string()},
                kInsertBefore, tmp, dir / "stderr.txt");
    ASSERT_TRUE(cli.held());
    // The operation's temporary folder, and the file of the save that takes the pictures placed,
    // while it works: without a name, so nothing is beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
    const fs::path save_file = xlsx::temporary_save_path((dir / "saved.xlsx").string());
    EXPECT_FALSE(fs::exists(save_file));
    EXPECT_EQ(testsupport::unnamed_files_held(std::to_string(cli.pid()), dir.path()).size(), 1u);
    ASSERT_TRUE(cli.interrupt());
    EXPECT_EQ(cli.finish(), 130);
    EXPECT_EQ(cli.out(), kInsertBefore + "  插入: [S] 行3 - 3.png\n  [提示] 处理已停止，本工作簿未保存\n" + stopped_tail(0));
    EXPECT_EQ(cli.err(), "");
    EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    EXPECT_FALSE(fs::exists(save_file));
    EXPECT_TRUE(fs::is_empty(tmp));
}

#endif

// Killed (SIGKILL; on Windows TerminateProcess) in the middle of a local insertion whose pictures go straight into the file of the save
// (the save folder is there), the program leaves nothing behind: that file has no name until the
// save gives it one, so it goes with the process. The target stays as it was: missing, or the
// workbook itself when the insertion saves over it.
TEST_F(CliStop, AKilledLocalInsertionLeavesNothingBesideTheTarget) {
    for (const bool over_itself : {false, true}) {
        SCOPED_TRACE(over_itself ? "saved over the workbook itself" : "saved to a new file");
        const fs::path book = sequence_workbook();
        const std::string before = testsupport::read_file(book);
        const fs::path target = over_itself ? book : dir / "saved.xlsx";
        HeldCli cli({"local-insert", "--image-dir", xlsx::path_to_utf8(pics), "--save-path", xlsx::path_to_utf8(target),
                     xlsx::path_to_utf8(book)},
                    kInsertBefore, tmp, dir / "stderr.txt");
        ASSERT_TRUE(cli.held());
#ifdef _WIN32
        ASSERT_EQ(testsupport::pending_files(dir.path()).size(), 1u);
#else
        // Two pictures are in the file of the save by now.
        const std::vector<std::string> held = testsupport::unnamed_files_held(std::to_string(cli.pid()), dir.path());
        ASSERT_EQ(held.size(), 1u);
        EXPECT_NE(held[0].find(testsupport::read_file(pics / "2.png")), std::string::npos);
#endif
        ASSERT_TRUE(cli.kill_now());
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"pics", "seq.xlsx", "stderr.txt", "tmp"}));
        EXPECT_EQ(testsupport::read_file(book), before);
    }
}

// Killed (SIGKILL; on Windows TerminateProcess) in the middle of an image export, the program
// leaves no file of its own in the output folder: the pictures written so far wait in files
// without a name until they are named together, so they go with the process. The program works
// two pictures a core ahead of the files it writes, so it is held at the progress line that has
// two files written before it.
TEST_F(CliStop, AKilledImageExportLeavesNothingInTheOutputFolder) {
    const int ahead = 2 * static_cast<int>(xlsx::usable_cores()), held_at = ahead + 3;
    const fs::path book = picture_workbook(held_at);
    const fs::path out = dir / "out";
    std::string before = header("Tabrova", "pictures.xlsx") + "  扫描工作表 [S]，发现 " + std::to_string(held_at) +
                         " 个图片对象...\n";
    for (int row = 1; row < held_at; ++row) before += "  导出: [S] B列 行" + std::to_string(row) + "...\n";
    HeldCli cli({"image-export", "--image-col", "B", "--naming-col", "", "--output-dir", xlsx::path_to_utf8(out),
                 xlsx::path_to_utf8(book)},
                before, tmp, dir / "stderr.txt");
    ASSERT_TRUE(cli.held());
#ifdef _WIN32
    // Windows opens no file whose deletion is pending: the two are seen by their hidden names.
    EXPECT_EQ(testsupport::pending_files(out).size(), 2u);
#else
    const std::vector<std::string> held = testsupport::unnamed_files_held(std::to_string(cli.pid()), out);
    EXPECT_EQ(held.size(), 2u);
    for (const std::string& bytes : held) EXPECT_EQ(bytes.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
#endif
    ASSERT_TRUE(cli.kill_now());
    EXPECT_TRUE(fs::is_empty(out));
}

#ifndef _WIN32
// The first Ctrl+C asks for a stop after the item in hand; the second ends the program at once,
// while it is still blocked, with 130, and nothing more is written.
TEST_F(CliStop, ASecondSigintEndsTheProgramAtOnce) {
    struct Case {
        const char* mode;
        std::vector<std::string> args;
        const std::string& before;
    };
    const fs::path pictures = picture_workbook();
    const fs::path seq = sequence_workbook();
    const std::vector<Case> cases = {
        {"image-export",
         {"image-export", "--image-col", "B", "--naming-col", "", "--output-dir", (dir / "out").string(),
          pictures.string()},
         kExportBefore},
        {"local-insert",
         {"local-insert", "--image-dir", pics.string(), "--save-path", (dir / "saved.xlsx").string(), seq.string()},
         kInsertBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HeldCli cli(c.args, c.before, tmp, dir / "stderr.txt");
        ASSERT_TRUE(cli.held());
        ASSERT_TRUE(cli.interrupt());
        ASSERT_TRUE(cli.held());  // still blocked, the stop requested
        EXPECT_TRUE(cli.interrupt());
        EXPECT_EQ(cli.end_without_reading(), 130);
        EXPECT_EQ(cli.out(), c.before);
        EXPECT_FALSE(fs::exists(dir / "saved.xlsx"));
    }
}

#endif

}  // namespace
