// The desktop portal's appearance setting over a real session bus (run inside dbus-run-session):
// a stand-in for org.freedesktop.portal.Desktop, served from this process, answers Read and
// sends SettingChanged.

#include <optional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>

#include <gtest/gtest.h>

#include "platform/desktop/portal_system_appearance.h"
#include "support/wait.h"

namespace vok {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
// The fake is registered at this path and sends its signals from it, so both sides of the test
// agree on one object.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

// The portal's Settings interface, as far as the appearance goes.
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Exposed as a D-Bus uint32; 1 means dark, 2 means light, and other values mean no preference.
    uint colorScheme = 0;
    // Newer portals answer the value in one variant, older ones in a variant in a variant.
    bool wrappedTwice = false;
    // Answers with the portal's error for a setting it does not know.
    bool unknownSetting = false;
    // One "group key" entry for each call, recorded before the error check so that refused reads
    // count too.
    QStringList reads;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        reads.append(group + u' ' + key);
        if (unknownSetting || group != kGroup || key != kKey) {
            // QDBusContext marks the call as answered by this error, so the empty value returned
            // next is not sent as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        const QVariant value = QVariant::fromValue(colorScheme);
        // Returning a QDBusVariant already gives one variant on the wire; putting another inside
        // it gives the nested form.
        return wrappedTwice ? QDBusVariant(QVariant::fromValue(QDBusVariant(value)))
                            : QDBusVariant(value);
    }
};

namespace {

class PortalAppearance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.isConnected()) << "run inside dbus-run-session"; }
    // The bus connection is shared by the whole process, so a name left registered would let the
    // next test find a portal it did not start.
    void TearDown() override {
        m_bus.unregisterObject(kPath);
        m_bus.unregisterService(kService);
    }

    void servePortal() {
        // The object goes up before the name, so whoever sees the name appear can already call
        // Read.
        ASSERT_TRUE(m_bus.registerObject(kPath, &m_portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_bus.registerService(kService));
    }

    // Starts watching; what it reports lands in m_reports.
    void watch() {
        m_appearance.watch([this](std::optional<bool> dark) { m_reports.append(dark); });
    }

    // Waits for at least this many reports; a test that must rule out extra ones has to check the
    // size itself.
    bool waitForReports(qsizetype count) {
        return test::waitUntil([&] { return m_reports.size() >= count; }, 5000);
    }

    void sendChange(const QString& group, const QString& key, uint value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        // The value is wrapped in a QDBusVariant so that the signal's third argument is a variant,
        // as the portal interface declares it; a bare uint would change the signature.
        signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        ASSERT_TRUE(m_bus.send(signal));
    }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    FakeSettingsPortal m_portal;
    PortalSystemAppearance m_appearance;
    QList<std::optional<bool>> m_reports;
};

TEST_F(PortalAppearance, ReadsTheColorScheme) {
    const struct {
        uint value;
        bool wrappedTwice;
        std::optional<bool> dark;
    } cases[] = {{1, false, true},        {2, false, false}, {0, false, std::nullopt},
                 {1, true, true},         {2, true, false},  {0, true, std::nullopt},
                 {7, false, std::nullopt}};
    servePortal();
    for (const auto& c : cases) {
        m_portal.colorScheme = c.value;
        m_portal.wrappedTwice = c.wrappedTwice;
        m_reports.clear();
        // A new watcher for each case makes its report come from an initial read, as no change
        // signal is sent here. The fixture's own watcher stays unused.
        PortalSystemAppearance appearance;
        appearance.watch([this](std::optional<bool> dark) { m_reports.append(dark); });
        ASSERT_TRUE(waitForReports(1)) << c.value;
        EXPECT_EQ(m_reports, QList<std::optional<bool>>{c.dark})
            << "value " << c.value << (c.wrappedTwice ? " wrapped twice" : "");
    }
    // Seven cases, seven reads: each watcher asks exactly once, also when the answer is wrapped
    // twice.
    EXPECT_EQ(m_portal.reads.size(), std::size(cases));
    EXPECT_EQ(m_portal.reads.first(), kGroup + u' ' + kKey);
}

TEST_F(PortalAppearance, FollowsChangesLive) {
    m_portal.colorScheme = 2;
    servePortal();
    watch();
    // The first report is the value read at the start; waiting for it keeps it from mixing with
    // the changes sent below.
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(m_reports.last(), std::optional<bool>(false));

    sendChange(kGroup, kKey, 1);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(m_reports.last(), std::optional<bool>(true));

    // Other settings change nothing.
    sendChange(kGroup, QStringLiteral("accent-color"), 2);
    // The right key in the wrong group: both parts must match.
    sendChange(QStringLiteral("org.gnome.desktop.interface"), kKey, 2);
    // Signals from one connection arrive in order, so this 0 comes after the two foreign ones. Had
    // either of those been taken, the third report would be false, from its value 2, and not
    // empty.
    sendChange(kGroup, kKey, 0);
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(m_reports.last(), std::nullopt);

    sendChange(kGroup, kKey, 2);
    ASSERT_TRUE(waitForReports(4));
    EXPECT_EQ(m_reports.last(), std::optional<bool>(false));
    // Gives a surplus report time to arrive; four is the initial value plus the three matching
    // changes.
    test::spin(50);
    EXPECT_EQ(m_reports.size(), 4);
}

// A missing portal still produces a report, so the caller is not left waiting for a first answer.
TEST_F(PortalAppearance, NoPortalMeansNoPreference) {
    watch();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(m_reports, QList<std::optional<bool>>{std::nullopt});
    EXPECT_TRUE(m_portal.reads.isEmpty());
}

// An error reply ends in the same report as no portal at all, and the read is not tried again.
TEST_F(PortalAppearance, APortalWithoutTheSettingMeansNoPreference) {
    m_portal.unknownSetting = true;
    servePortal();
    watch();
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(m_reports, QList<std::optional<bool>>{std::nullopt});
    EXPECT_EQ(m_portal.reads.size(), 1);
}

TEST(PortalColorScheme, ValuesAsPreferences) {
    EXPECT_EQ(PortalSystemAppearance::fromColorScheme(0), std::nullopt);
    EXPECT_EQ(PortalSystemAppearance::fromColorScheme(1), std::optional<bool>(true));
    EXPECT_EQ(PortalSystemAppearance::fromColorScheme(2), std::optional<bool>(false));
    EXPECT_EQ(PortalSystemAppearance::fromColorScheme(3), std::nullopt);
}

} // namespace
} // namespace vok

#include "portal_appearance_test.moc"
