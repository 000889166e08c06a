/*
 * Manages publishing keys, the requests for them, and the admin token, all in the metadata store
 * that the arguments name. keys reads an action word and runs the first branch that matches both
 * the word and the number of words; whatever matches none ends in the UsageError at the bottom.
 * Results go to m_out with status 0, and a key or request that is not there goes to m_err with
 * status 1. New keys and tokens are printed once, as they are made.
 */
#include "host/commands/key_commands.h"

#include "host/admin/admin_console.h"
#include "host/commands/command_arguments.h"
#include "host/commands/data_stores.h"
#include "host/commands/store_settings.h"
#include "host/publishing/key_issuer.h"

namespace vok::host {

int KeyCommands::keys(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {QStringLiteral("--label")});
    // value(0) gives an empty string when there are no words, which matches no branch and so
    // reaches the UsageError.
    const QString action = arguments.words.value(0);
    // The stores are opened before the action is looked at, so a store that fails to open is
    // reported ahead of a wrong action.
    DataStores data(arguments);
    // The count includes the action itself. "add --label Laptop" is one word, as the label is an
    // option; "add Laptop" is two and is refused rather than taken for a label.
    if (action == QLatin1String("add") && arguments.words.size() == 1) {
        const QString key = KeyIssuer::newKey();
        const QString label = arguments.options.value(QStringLiteral("--label"),
                                                      QStringLiteral("added on the command line"));
        const qint64 id = data.metadata().addKey(key, label);
        m_out << "Key " << id << " (" << label
              << ") added. It is shown this once; vok-host keeps only its hash:\n"
              << key << "\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("list") && arguments.words.size() == 1) {
        for (const MetadataStore::Key& key : data.metadata().keys())
            m_out << key.id << "\t" << key.madeAt.toString(Qt::ISODate) << "\t"
                  << (key.revoked ? "revoked" : "active") << "\t" << key.label << "\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("requests") && arguments.words.size() == 1) {
        const QList<MetadataStore::KeyRequest> requests =
            data.metadata().keyRequests(KeyIssuer::Limits().maxAgeSeconds);
        for (const MetadataStore::KeyRequest& request : requests)
            m_out << request.code << "\t" << request.madeAt.toString(Qt::ISODate) << "\t"
                  << (request.approved ? "approved" : "waiting") << "\t" << request.address << "\t"
                  << request.clientName << "\n";
        if (requests.isEmpty())
            m_out << "No key requests\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("approve") && arguments.words.size() == 2) {
        // Codes are matched in upper case, so one typed in lower case works too; the error below
        // repeats the word as it was typed.
        const QString code = arguments.words[1].toUpper();
        // A word that does not have the form of a code is turned down before the store is asked.
        if (!KeyIssuer::isCode(code) || !data.metadata().approveKeyRequest(code)) {
            m_err << "vok-host: no key request " << arguments.words[1]
                  << " (see vok-host keys requests)\n";
            m_err.flush();
            return 1;
        }
        m_out << "Key request " << code << " approved; the app collects its key by itself\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("revoke") && arguments.words.size() == 2) {
        bool ok = false;
        const qint64 id = arguments.words[1].toLongLong(&ok);
        // For a word such as "abc", toLongLong sets ok to false and gives 0. Testing ok first
        // keeps that 0 from being looked up as a key's ID.
        if (!ok || !data.metadata().revokeKey(id)) {
            m_err << "vok-host: no active key " << arguments.words[1] << "\n";
            m_err.flush();
            return 1;
        }
        m_out << "Key " << id << " revoked\n";
        m_out.flush();
        return 0;
    }
    throw UsageError(QStringLiteral("keys takes add, list, revoke ID, requests or approve CODE"));
}

int KeyCommands::adminToken(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    arguments.expectNoWords(QStringLiteral("admin-token"));
    DataStores data(arguments);
    // Making the token needs only the metadata store, where AdminConsole replaces the one before
    // it; running the command again therefore shuts out whoever uses the current token.
    const QString token = AdminConsole::makeToken(data.metadata());
    m_out << "A new admin token, shown this once (the old one no longer signs in):\n"
          << token << "\n";
    m_out.flush();
    return 0;
}

} // namespace vok::host
