/*
 * Switches a page stack between a busy view and a "Projects" label, following the loading state of
 * the app's project store. The constructor builds both pages without reading the store. The first
 * show event fetches it and connects its change signal to refresh(), which picks the page.
 */
#include "ui/home_screen.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "store/project_provider.h"
#include "ui/main_app.h"

namespace vok {

HomeScreen::HomeScreen(MainApp* app) : QWidget(app), m_app(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_loadingView = new QWidget(m_pages);
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addStretch();
    auto* spinner = new QProgressBar(m_loadingView);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(QStringLiteral("Loading projects..."), m_loadingView);
    loadingText->setObjectName(QStringLiteral("loadingText"));
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_pages->addWidget(m_loadingView);

    m_splitView = new QLabel(QStringLiteral("Projects"), m_pages);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    static_cast<QLabel*>(m_splitView)->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_splitView);
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A null store marks the first show; a later show must not connect again, or one change would
    // run refresh() twice.
    if (!m_store)
        build();
}

void HomeScreen::build() {
    m_store = &m_app->store();
    connect(m_store, &ProjectProvider::changed, this, &HomeScreen::refresh);
    // Loading may have ended before the connection was made, so the state is read once without
    // waiting for a signal.
    refresh();
}

void HomeScreen::refresh() {
    m_pages->setCurrentWidget(m_store->loading() ? m_loadingView : m_splitView);
}

} // namespace vok
