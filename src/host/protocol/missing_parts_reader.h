#pragma once

#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vok::host {

// What a missing-parts body holds, handed over as it is read: the domain, then each part's
// bytes as they arrive, then the API key and the team.
class MissingPartsSink {
public:
    virtual ~MissingPartsSink() = default;
    virtual void domain(const QString& domain) = 0;
    virtual void partBegin(quint64 size) = 0;
    virtual void partBytes(QByteArrayView bytes) = 0;
    virtual void partEnd() = 0;
    virtual void apiKey(const QString& key) = 0;
    virtual void teamId(const QString& team) = 0;
};

// Reads the body of a missing-parts call while it streams in, in bounded memory whatever the
// parts' sizes: gzip holding one CBOR map {5: domain, 7: [part, ...], 1: API key, 2: team}, in
// the order the client writes it, each key once, the parts' array of definite or indefinite
// length, each part one byte string of definite length. Anything else throws FormatException,
// saying what is wrong; so does content beyond maxUnpacked bytes or more than maxParts parts.
class MissingPartsReader {
public:
    struct Limits {
        quint64 maxUnpacked = quint64(64) << 30;
        quint64 maxParts = 1'000'000;
    };

    MissingPartsReader(MissingPartsSink& sink, Limits limits);
    ~MissingPartsReader();
    MissingPartsReader(const MissingPartsReader&) = delete;
    MissingPartsReader& operator=(const MissingPartsReader&) = delete;

    // The next bytes of the body as they came over the wire.
    void feed(QByteArrayView compressed);
    // The body has ended: throws unless it held one whole map and nothing after it.
    void finish();

private:
    class Parser;
    struct Inflater;
    std::unique_ptr<Parser> m_parser;
    std::unique_ptr<Inflater> m_inflater;
    quint64 m_limit = 0;
};

} // namespace vok::host
