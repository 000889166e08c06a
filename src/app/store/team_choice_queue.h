#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "models/team.h"
#include "util/shared_operation.h"

namespace vok {

// One launch's request that the user choose a team, and the answer the launch waits for.
struct TeamChoice {
    QString launchKey;
    QString projectPath;
    TeamListResponse response;
    std::shared_ptr<SharedOperation<TeamSelectionResult>> answer =
        std::make_shared<SharedOperation<TeamSelectionResult>>();
};
using TeamChoicePtr = std::shared_ptr<TeamChoice>;

// The team choices that launches ask for. The user answers one at a time: the first asked is
// shown, and the others wait for their turn in the order they were asked, so that no launch
// waits for an answer that can never come.
class TeamChoiceQueue {
public:
    // Adds a choice; it is shown at once when none is, else it waits.
    TeamChoicePtr add(QString launchKey, QString projectPath, TeamListResponse response);

    // The choice shown to the user, or null.
    const TeamChoicePtr& current() const { return m_current; }
    qsizetype waitingCount() const { return static_cast<qsizetype>(m_waiting.size()); }

    // Takes the shown choice off, to be answered; the first waiting one is shown next.
    TeamChoicePtr takeCurrent();
    // Takes off the waiting (not shown) choices for which matches is true, in their order.
    std::vector<TeamChoicePtr> takeWaiting(const std::function<bool(const TeamChoice&)>& matches);
    // Takes off every choice, the shown one first.
    std::vector<TeamChoicePtr> takeAll();

private:
    TeamChoicePtr m_current;
    std::deque<TeamChoicePtr> m_waiting;
};

} // namespace vok
