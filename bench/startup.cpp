// How long the app takes from the start of its process until its window shows the saved
// projects: 50 projects with three tasks and a site each, read from their package.json files.
//
// The benchmark prepares a home folder with the projects and the app's saved list, then starts
// itself again as the app (the same main window as vantre-vok, on the offscreen platform unless
// one is set) and takes the time from just before that start until the child reports the first
// paint of the project list with all 50 tiles. It repeats this and prints the median, last, as
// "startup ms: T".

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "context/app_context.h"
#include "context/window_context.h"
#include "main_app_window.h"
#include "platform/platform_registry.h"
#include "platform/settings_key_value_preferences.h"
#include "store/project_provider.h"
#include "ui/shell/app_host.h"
#include "ui/controls/reorderable_list.h"
#include "ui/projects/left_pane.h"
#include "ui/shell/main_app.h"
#include "util/json_utils.h"

extern char** environ;

namespace {

constexpr int kProjects = 50;
constexpr int kRounds = 7;

qint64 monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The child: the app's window; prints the time of the first paint that shows every project.
class FirstFullPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            auto* pane = qobject_cast<vok::LeftPane*>(watched);
            if (pane && pane->projectList()->count() == kProjects) {
                m_done = true;
                // After this paint has been delivered.
                QTimer::singleShot(0, [] {
                    std::printf("shown at %lld\n", static_cast<long long>(monotonicNs()));
                    std::fflush(stdout);
                    std::_Exit(0);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

int runApp(int argc, char** argv) {
    QApplication application(argc, argv);
    vok::AppContext::nameApplication();
    FirstFullPaint watcher;
    std::unique_ptr<vok::AppContext> context;
    vok::MainAppWindow window;
    context = vok::makeWindowContext(&window);
    window.start(*context);
    window.show();
    // The pane exists once the home screen is built; watch its paints from then on.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* pane = window.findChild<vok::LeftPane*>()) {
            pane->installEventFilter(&watcher);
            look.stop();
        }
    });
    look.start(0);
    QTimer::singleShot(20000, [] { std::_Exit(3); });
    return QApplication::exec();
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--app")
        return runApp(argc, argv);

    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral(".config"));
    vok::Json list = vok::Json::array();
    for (int i = 0; i < kProjects; ++i) {
        const QString name = QStringLiteral("site-%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString path = home.filePath(QStringLiteral("Sites/") + name);
        vok::Json package = {
            {"name", name.toStdString()},
            {"version", "1.0.0"},
            {"scripts", {{"dev", "vite"}, {"build", "vite build"}, {"preview", "vite preview"}}},
            {"vok",
             {{"directory", "dist"},
              {"sites",
               {{name.toStdString() + ".example.com",
                 {{"domain", name.toStdString() + ".example.com"},
                  {"service", "vok.trenno.dev"}}}}}}}};
        writeFile(path + QStringLiteral("/package.json"), vok::encodeJson(package));
        list.push_back({{"name", name.toStdString()}, {"path", path.toStdString()}});
    }
    {
        vok::SettingsKeyValuePreferences saved(config + QStringLiteral("/dev.trenno/vok.ini"));
        saved.setString(QStringLiteral("projects"),
                        QString::fromUtf8(vok::encodeCompactJson(list)));
    }

    QByteArrayList environment;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (!entry.startsWith("HOME=") && !entry.startsWith("XDG_"))
            environment.append(entry);
    }
    environment.append("HOME=" + QFile::encodeName(home.path()));
    environment.append("XDG_CONFIG_HOME=" + QFile::encodeName(config));
    environment.append("XDG_DATA_HOME=" + QFile::encodeName(home.filePath(".local/share")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        environment.append("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        if (::pipe(fds) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char flag[] = "--app";
        char* childArgv[] = {argv[0], flag, nullptr};
        const qint64 start = monotonicNs();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, childArgv, envp.data()) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        ::close(fds[1]);
        QByteArray reply;
        char buffer[256];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            reply.append(buffer, got);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!reply.startsWith("shown at ")) {
            std::fprintf(stderr, "the app did not show its projects (status %d)\n", status);
            return 1;
        }
        const qint64 shown = reply.mid(9).trimmed().toLongLong();
        times.push_back(double(shown - start) / 1e6);
        std::printf("round %d: %.0f ms\n", round + 1, times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf("startup ms: %.0f\n", times[times.size() / 2]);
    return 0;
}
