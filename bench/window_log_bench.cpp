// The window with a large log: a link export of N links (two log lines each) to a local server,
// driven through the real window as the widget tests drive it, beside the same export by
// tabrova-cli; while the window runs, the longest pause of its event loop (how long a click on 停止
// waits at most); after the run, the time the log's filter (仅显示失败和警告) takes to switch on and
// off over all the lines.
//
// Then, without the network, M lines written straight to the log (one in 40 a failure, one in 40 a
// warning): the time they take, and the filter's switch over them.
//
// usage: window_log_bench [--links N] [--lines M] [--cli PATH] [--workdir DIR]
//   N 2000 by default (a few seconds); 50000 gives the 100,000 lines of the figure (some minutes).
//   M 100000 by default.
//   PATH: tabrova-cli (default: beside this program). Run it with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/shell/gui_support.h"
#include "shell/main_window.h"
#include "support/http_server.h"
#include "support/picture_files.h"
#include "support/sheet_workbook.h"

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The arguments after `name`, or `fallback`.
QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Runs the event loop until the window's log has settled after the switch: the layout of what is
// on show is done when the event loop is idle again.
double settle_ms(QElapsedTimer& timer) {
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QStringList args = QCoreApplication::arguments();
    const int links = option(args, QStringLiteral("--links"), QStringLiteral("2000")).toInt();
    const int direct_lines = option(args, QStringLiteral("--lines"), QStringLiteral("100000")).toInt();
    const QString cli = option(args, QStringLiteral("--cli"),
                               QCoreApplication::applicationDirPath() + QStringLiteral("/tabrova-cli"));
    const fs::path work = option(args, QStringLiteral("--workdir"), QStringLiteral("bench-window-log")).toStdString();
    fs::remove_all(work);
    fs::create_directories(work);

    testsupport::HttpServer server;
    server.serve("/p.png", 200, testsupport::picture_bytes(40, 30), "image/png");
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < links; ++i) rows.emplace_back("n" + std::to_string(i), server.url("/p.png"));
    const fs::path book = work / "links.xlsx";
    testsupport::write_rows_workbook(book, rows);

    // ---- the window ----
    auto dialogs = std::make_shared<guitest::FakeDialogs>();
    tabrova::gui::MainWindow window(tabrova::default_operations(), dialogs);
    window.show();
    dialogs->file_answers.push_back({q(book)});
    guitest::click(window, QStringLiteral("addBtn"));
    guitest::set_field(window, QStringLiteral("output_dir"), q(work / "window"));
    auto* log = window.findChild<QTextEdit*>(QStringLiteral("logText"));

    // The event loop's longest pause while the run goes on, by a timer that asks every 10 ms.
    QElapsedTimer since_tick;
    qint64 longest_pause_ns = 0;
    QTimer ticker;
    double longest_pause_at_s = 0;  // when it ended, in seconds since the start
    QElapsedTimer run_timer;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (since_tick.nsecsElapsed() > longest_pause_ns) {
            longest_pause_ns = since_tick.nsecsElapsed();
            longest_pause_at_s = double(run_timer.nsecsElapsed()) / 1e9;
        }
        since_tick.restart();
    });
    run_timer.start();
    since_tick.start();
    ticker.start(10);
    guitest::click(window, QStringLiteral("startBtn"));
    guitest::wait_idle(window, 24 * 3600 * 1000);
    const double window_s = double(run_timer.nsecsElapsed()) / 1e9;
    ticker.stop();
    const int lines = log->document()->blockCount() - 1;

    // ---- the filter over every line ----
    auto* filter = window.findChild<QCheckBox*>(QStringLiteral("logFilterCheck"));
    QElapsedTimer t;
    // The filter switched on, then off: the milliseconds of each.
    const auto switch_filter = [&] {
        t.restart();
        filter->setChecked(true);
        const double on = settle_ms(t);
        t.restart();
        filter->setChecked(false);
        return std::make_pair(on, settle_ms(t));
    };
    t.start();
    const auto [on_ms, off_ms] = switch_filter();

    // ---- the command line ----
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer cli_timer;
    cli_timer.start();
    process.start(cli, {QStringLiteral("link-export"), QStringLiteral("--url-col"), QStringLiteral("B"),
                        QStringLiteral("--output-dir"), q(work / "cli"), q(book)});
    const bool cli_ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit;
    const double cli_s = double(cli_timer.nsecsElapsed()) / 1e9;

    // ---- many lines straight into the log ----
    guitest::click(window, QStringLiteral("clearLogBtn"));
    t.restart();
    for (int i = 0; i < direct_lines; ++i) {
        const QString tag = i % 40 == 7 ? QStringLiteral("fail") : i % 40 == 23 ? QStringLiteral("warn")
                                                                               : QStringLiteral("success");
        window._log(QStringLiteral("  [成功] Sheet1 行%1: https://example.com/pictures/%1.png -> %1.png").arg(i), tag);
        if (i % 1000 == 999) QCoreApplication::processEvents();  // as queued lines arrive between events
    }
    const double append_ms = settle_ms(t);
    const auto [direct_on_ms, direct_off_ms] = switch_filter();

    std::printf("links: %d, log lines: %d\n", links, lines);
    std::printf("window run: %.2f s, longest pause of its event loop: %.0f ms (ending %.2f s after the start)\n",
                window_s, double(longest_pause_ns) / 1e6, longest_pause_at_s);
    if (cli_ran) {
        std::printf("tabrova-cli run: %.2f s (exit %d), window / cli: %.2f\n", cli_s, process.exitCode(),
                    window_s / cli_s);
    } else {
        std::printf("tabrova-cli did not run: %s\n", qPrintable(process.errorString()));
    }
    std::printf("filter on: %.0f ms, off: %.0f ms\n", on_ms, off_ms);
    std::printf("%d lines written to the log: %.0f ms; filter on: %.0f ms, off: %.0f ms\n", direct_lines, append_ms,
                direct_on_ms, direct_off_ms);
    fs::remove_all(work);
    return cli_ran ? 0 : 1;
}
