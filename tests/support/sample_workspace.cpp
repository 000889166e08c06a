/*
 * Builds the project folders, the saved list and the runtime that the app expects on disk, with
 * writeFile doing the file work. addProject returns a path and does not list the project, so a
 * caller gathers the paths and hands them to saveProjectList. Projects go under root, but the
 * runtime goes under Qt's per-user data location, so isolateUserFolders has to run first to keep
 * it out of the user's own data.
 */
#include "support/sample_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/settings_key_value_preferences.h"
#include "support/test_environment.h"
#include "util/json_utils.h"

namespace vok::test {

// The first case tests $1 and the second $2, so `run build` gets past install and matches build*.
// The trailing stars also admit names such as build:prod, and a name that matches nothing exits 9.
// Pages go to _site in the working directory, calls.log beside the script. exec puts sleep in the
// shell's place, so a signal to the process reaches sleep itself, and an ignored TERM stays
// ignored across exec.
const QByteArray kSampleBun = R"SH(#!/bin/sh
here="$(dirname "$0")"
echo "$*" >> "$here/calls.log"
esc=$(printf '\033')
case "$1" in
install)
  echo "bun install v1.3.2"
  echo ""
  echo "${esc}[32m+${esc}[0m @11ty/eleventy@3.0.0"
  echo ""
  echo "${esc}[1m212 packages${esc}[0m installed ${esc}[2m[1.42s]${esc}[0m"
  exit 0 ;;
esac
case "$2" in
build*)
  mkdir -p _site && printf '<!doctype html><title>Home</title><h1>Home</h1>\n' > _site/index.html
  echo "${esc}[1m\$ eleventy${esc}[0m"
  echo "${esc}[36m[11ty]${esc}[0m Writing ${esc}[33m_site/index.html${esc}[0m from ./src/index.md (liquid)"
  echo "${esc}[36m[11ty]${esc}[0m Writing ${esc}[33m_site/about/index.html${esc}[0m from ./src/about.md (liquid)"
  echo "${esc}[36m[11ty]${esc}[0m Writing ${esc}[33m_site/blog/hello-world/index.html${esc}[0m from ./src/blog/hello-world.md (liquid)"
  echo "${esc}[36m[11ty]${esc}[0m ${esc}[33mWarning:${esc}[0m image ${esc}[1mhero.jpg${esc}[0m is 2.4 MB, consider resizing"
  echo "${esc}[36m[11ty]${esc}[0m Copied ${esc}[1m14${esc}[0m files / Wrote ${esc}[1m3${esc}[0m files in 0.31 seconds (v3.0.0)"
  echo "${esc}[32m✓ Build finished${esc}[0m — preview at http://localhost:8080/ or read https://www.11ty.dev/docs/"
  exit 0 ;;
fail*)
  echo "${esc}[1m\$ eleventy${esc}[0m"
  echo "${esc}[31m[11ty] Problem writing Eleventy templates:${esc}[0m"
  echo "${esc}[31m[11ty] 1. Having trouble rendering liquid template ./src/index.md${esc}[0m"
  echo "${esc}[91mTemplateContentRenderError${esc}[0m: unexpected token at line 4" >&2
  exit 2 ;;
stubborn*)
  # A dev server that ignores SIGTERM: only SIGKILL ends it.
  trap '' TERM
  echo "${esc}[36m[dev]${esc}[0m Serving; SIGTERM is ignored"
  exec sleep 600 ;;
serve*)
  echo "${esc}[36m[11ty]${esc}[0m Server at ${esc}[4mhttp://localhost:8080/${esc}[0m"
  echo "${esc}[36m[11ty]${esc}[0m Watching…"
  exec sleep 600 ;;
esac
echo "unknown script $2"; exit 9
)SH";

SampleWorkspace::SampleWorkspace(QString root) : m_root(std::move(root)) {
    QDir().mkpath(m_root);
}

QString SampleWorkspace::addProject(const QString& name,
                                    const QList<std::pair<QString, QString>>& scripts,
                                    const QString& domain, const QString& service,
                                    const QString& directory) {
    const QString path = QDir(m_root).filePath(name);
    Json package = Json::object();
    package["name"] = name.toStdString();
    package["version"] = "1.0.0";
    Json scriptObject = Json::object();
    for (const auto& [script, command] : scripts)
        scriptObject[script.toStdString()] = command.toStdString();
    package["scripts"] = scriptObject;
    // Without a domain the package gets no vok entry at all, though the pages below are still
    // written. The domain is both the key in sites and a field of the site.
    if (!domain.isEmpty()) {
        Json site = Json::object();
        site["domain"] = domain.toStdString();
        site["service"] = service.toStdString();
        Json sites = Json::object();
        sites[domain.toStdString()] = site;
        Json vok = Json::object();
        vok["directory"] = directory.toStdString();
        vok["sites"] = sites;
        package["vok"] = vok;
    }
    writeFile(path + QStringLiteral("/package.json"), encodeJson(package));
    // With root /tmp/w, name blog and the default directory this is /tmp/w/blog/public/index.html;
    // writeFile makes the folders on the way.
    writeFile(QDir(path).filePath(directory + QStringLiteral("/index.html")),
              "<!doctype html><title>" + name.toUtf8() + "</title><h1>Hello</h1>\n");
    writeFile(QDir(path).filePath(directory + QStringLiteral("/style.css")),
              "body { font-family: sans-serif; }\n");
    return path;
}

void SampleWorkspace::saveProjectList(const QStringList& paths) {
    Json list = Json::array();
    // The last path component becomes the name: /tmp/w/blog is listed as blog, while a path ending
    // in a slash would get an empty name.
    for (const QString& path : paths)
        list.push_back(
            {{"name", QFileInfo(path).fileName().toStdString()}, {"path", path.toStdString()}});
    SettingsKeyValuePreferences preferences;
    preferences.setString(QStringLiteral("projects"), QString::fromUtf8(encodeCompactJson(list)));
}

QString SampleWorkspace::installSampleBun() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                           QStringLiteral("/binaries/bun-1.3.2");
    QDir().mkpath(folder);
    const QString bun = folder + QStringLiteral("/bun");
    writeFile(bun, kSampleBun);
    // A newly written file has no execute bit; adding it to the present permissions keeps the read
    // and write bits.
    QFile::setPermissions(bun, QFile::permissions(bun) | QFileDevice::ExeOwner);
    return bun;
}

} // namespace vok::test
