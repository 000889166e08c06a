#include <QApplication>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "app_info.h"
#include "support/test_certificates.h"
#include "support/test_environment.h"

int main(int argc, char** argv) {
    vok::test::isolateUserFolders();
    QApplication app(argc, argv);
    vok::AppContext::nameApplication();
    // Launches reach local HTTPS services whose certificates come from the test authority.
    vok::test::trustTestCertificateAuthority();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
