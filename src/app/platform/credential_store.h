#pragma once

#include <optional>

#include <QString>

#include <QCoroTask>

namespace vok {

// The platform's secure store for secrets, one text item per name. Failures throw with the
// store's own text; an item that does not exist reads as none.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    virtual QCoro::Task<void> write(QString name, QString secret) = 0;
    virtual QCoro::Task<void> remove(QString name) = 0;
};

} // namespace vok
