#include <QCoreApplication>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "app_info.h"
#include "support/test_certificates.h"
#include "support/test_environment.h"

int main(int argc, char** argv) {
    vok::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    vok::AppContext::nameApplication();
    // Local HTTPS servers present certificates of the test authority; the code under test keeps
    // Qt's normal certificate checks.
    vok::test::trustTestCertificateAuthority();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
