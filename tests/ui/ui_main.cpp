#include <QApplication>

#include <gtest/gtest.h>

#include "support/test_certificates.h"
#include "support/test_environment.h"

int main(int argc, char** argv) {
    vok::test::isolateUserFolders();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dev.trenno"));
    QApplication::setApplicationName(QStringLiteral("vok"));
    // Launches reach local HTTPS services whose certificates come from the test authority.
    vok::test::trustTestCertificateAuthority();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
