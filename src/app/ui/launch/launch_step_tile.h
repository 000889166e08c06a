#pragma once

#include <QList>
#include <QWidget>

#include "platform/web_browser.h"
#include "models/launch_step.h"

class QLabel;
class QVBoxLayout;

namespace vok {

class LinearProgress;
class ProgressSpinner;

// One step of a launch in the timeline: its status mark (a spinner while it runs) with a line
// down to the next item, its title (with the duration once completed), its message and its log
// lines, whose web addresses can be clicked.
class LaunchStepTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeadingWidth = 36;
    static constexpr int kMarkSize = 20;

    // browser: where a link in the log opens.
    explicit LaunchStepTile(WebBrowser browser, QWidget* parent = nullptr);

    // Shows step; connector: whether the line to the next item is drawn.
    void setStep(const LaunchStepPtr& step, bool connector);
    const LaunchStepPtr& step() const { return m_step; }
    bool hasConnector() const { return m_connector; }
    QString titleText() const;
    QList<QLabel*> logLabels() const { return m_logLabels; }
    LinearProgress* progressBar() const { return m_progress; }
    QLabel* progressText() const { return m_progressText; }

    // A log line as rich text: its web addresses as links in the primary colour, underlined.
    static QString linkedLogHtml(const QString& line);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WebBrowser m_browser;
    void applyLook();

    LaunchStepPtr m_step;
    bool m_connector = false;
    ProgressSpinner* m_spinner;
    QLabel* m_title;
    QLabel* m_message;
    LinearProgress* m_progress;
    QLabel* m_progressText;
    QVBoxLayout* m_logs;
    QList<QLabel*> m_logLabels;
};

} // namespace vok
