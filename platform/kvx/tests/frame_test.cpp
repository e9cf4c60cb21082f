// Frames and messages without sockets: how bytes are cut into messages, what counts as
// malformed, and that every message comes back as it was sent.
#include "frame.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborValue>

#include "messages.h"

namespace kvx::detail {
namespace {

constexpr uint32_t kLimit = 16u << 20;

QByteArray lengthPrefix(uint32_t length) {
    QByteArray prefix(4, '\0');
    prefix[0] = static_cast<char>(length >> 24);
    prefix[1] = static_cast<char>(length >> 16);
    prefix[2] = static_cast<char>(length >> 8);
    prefix[3] = static_cast<char>(length);
    return prefix;
}

QByteArray frameOfBody(const QByteArray& body) {
    return lengthPrefix(static_cast<uint32_t>(body.size())) + body;
}

TEST(FrameReader, MessagesArriveWholeHoweverTheBytesAreCut) {
    QCborMap first{{QStringLiteral("type"), QStringLiteral("ping")}};
    QCborMap second{{QStringLiteral("type"), QStringLiteral("x")}, {QStringLiteral("n"), 7}};
    QByteArray bytes = encodeFrame(first) + encodeFrame(second);
    for (qsizetype step : {qsizetype{1}, qsizetype{3}, bytes.size()}) {
        FrameReader reader(kLimit);
        std::vector<QCborMap> got;
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            reader.append(bytes.mid(at, step));
            QCborMap map;
            std::string error;
            FrameReader::Step result;
            while ((result = reader.next(map, error)) == FrameReader::Step::Ready) {
                got.push_back(map);
            }
            ASSERT_EQ(result, FrameReader::Step::NeedMore) << error;
        }
        ASSERT_EQ(got.size(), 2u) << "step " << step;
        EXPECT_EQ(got[0], first);
        EXPECT_EQ(got[1], second);
        EXPECT_EQ(reader.buffered(), 0);
    }
}

TEST(FrameReader, RefusesWhatIsNotOneCborMap) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    QByteArray map =
        QCborValue(QCborMap{{QStringLiteral("type"), QStringLiteral("ping")}}).toCbor();
    const Case cases[] = {
        // Refused on its length alone, before any of the body arrived.
        {"over the limit", lengthPrefix(kLimit + 1), "over the limit of 16777216 bytes"},
        {"empty frame", lengthPrefix(0), "an empty frame"},
        {"truncated map", frameOfBody(map.left(map.size() - 1)), "malformed CBOR"},
        {"not CBOR", frameOfBody(QByteArray("\xff\xff\xff", 3)), "malformed CBOR"},
        {"bytes after the map", frameOfBody(map + QByteArray(1, '\0')), "bytes after"},
        {"an array", frameOfBody(QCborValue(QCborArray{1, 2}).toCbor()), "not a CBOR map"},
        {"a text", frameOfBody(QCborValue(QStringLiteral("hello")).toCbor()), "not a CBOR map"},
        {"invalid UTF-8 text", frameOfBody(QByteArray("\xa1\x61\x74\x62\xc3\x28", 6)),
         "malformed CBOR"},
    };
    for (const auto& c : cases) {
        FrameReader reader(kLimit);
        reader.append(c.bytes);
        QCborMap message;
        std::string error;
        EXPECT_EQ(reader.next(message, error), FrameReader::Step::Failed) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(FrameReader, TakesAFrameOfExactlyTheLimit) {
    FrameReader reader(64);
    QCborMap map{{QStringLiteral("type"), QStringLiteral("reply")}};
    QByteArray body = QCborValue(map).toCbor();
    // Padding the map with a byte string until the body is exactly 64 bytes.
    map.insert(QStringLiteral("data"), QByteArray(64 - body.size() - 7, 'x'));
    QByteArray frame = encodeFrame(map);
    ASSERT_EQ(frame.size(), 4 + 64);
    reader.append(frame);
    QCborMap got;
    std::string error;
    EXPECT_EQ(reader.next(got, error), FrameReader::Step::Ready) << error;
    EXPECT_EQ(got, map);
}

// A frame taken through the reader and decoded.
Message roundTrip(const Message& message) {
    FrameReader reader(kLimit);
    reader.append(frameOf(message));
    QCborMap map;
    std::string error;
    EXPECT_EQ(reader.next(map, error), FrameReader::Step::Ready) << error;
    Message back;
    EXPECT_TRUE(decode(map, back, error)) << error;
    return back;
}

TEST(Messages, ComeBackAsTheyWereSent) {
    Hello hello{"n-1", "Zalvo Web Server", "ZALVO", "1.0", 2, 8080, {"Main http://x/"}, 1};
    auto h = std::get<Hello>(roundTrip(hello));
    EXPECT_EQ(std::tie(h.node, h.name, h.tag, h.version, h.kind, h.port, h.sites, h.protocol),
              std::tie(hello.node, hello.name, hello.tag, hello.version, hello.kind, hello.port,
                       hello.sites, hello.protocol));

    Fetch withList{"q1", "/a b.txt", std::vector<std::string>{"src", "Host: Main"}};
    auto f = std::get<Fetch>(roundTrip(withList));
    EXPECT_EQ(f.id, "q1");
    EXPECT_EQ(f.resource, "/a b.txt");
    EXPECT_EQ(f.metadata, withList.metadata);
    // A list with no elements is still a list; no list stays none.
    EXPECT_EQ(std::get<Fetch>(roundTrip(Fetch{"q2", "/", std::vector<std::string>{}})).metadata,
              std::vector<std::string>{});
    EXPECT_FALSE(std::get<Fetch>(roundTrip(Fetch{"q3", "/", std::nullopt})).metadata);

    QByteArray data("\0\x01\xff", 3);
    auto r = std::get<Reply>(
        roundTrip(Reply{"q1", kStatusMore, data, std::vector<std::string>{"a", ""}, ""}));
    EXPECT_EQ(r.status, kStatusMore);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.headers, (std::vector<std::string>{"a", ""}));
    // An error ends the reply whatever the status says.
    auto failed = std::get<Reply>(roundTrip(Reply{"q1", kStatusMore, {}, std::nullopt, "no"}));
    EXPECT_EQ(failed.status, kStatusLast);
    EXPECT_EQ(failed.error, "no");

    auto c = std::get<Call>(roundTrip(Call{"q4", "CONSOLE", {"", "20"}}));
    EXPECT_EQ(c.proc, "CONSOLE");
    EXPECT_EQ(c.params, (std::vector<std::string>{"", "20"}));

    auto res = std::get<Result>(roundTrip(Result{"q4", 0, {"", "Main"}, ""}));
    EXPECT_EQ(res.lower, 0);
    EXPECT_EQ(res.items, (std::vector<std::string>{"", "Main"}));

    auto l = std::get<Lookup>(roundTrip(Lookup{"q5", "abc", false}));
    EXPECT_EQ(l.node, "abc");
    EXPECT_FALSE(l.exact);

    NodeRecord record{"id", "127.0.0.1:5", 0, "kvx", 1, "KVX", 3, "1.0"};
    EXPECT_EQ(std::get<Nodes>(roundTrip(Nodes{"q5", {record, record}})).records,
              (std::vector<NodeRecord>{record, record}));
    EXPECT_TRUE(std::holds_alternative<Ping>(roundTrip(Ping{})));
}

TEST(Messages, AReplyWrittenAroundItsDataIsOneWellFormedFrame) {
    // Lengths at each step of a CBOR head (1, 2, 3, 5 and 9 bytes long) for the data, the id
    // and the header lines; the data is not copied into the parts.
    for (qsizetype size : {0, 23, 24, 255, 256, 65535, 65536, 300000}) {
        SCOPED_TRACE(size);
        QByteArray data(size, '\0');
        for (qsizetype i = 0; i < size; ++i) {
            data[i] = static_cast<char>(i * 7);
        }
        Reply reply{std::string(static_cast<size_t>(size % 300), 'i'), kStatusMore, data,
                    std::vector<std::string>(static_cast<size_t>(size % 30), "H: v"),
                    size == 24 ? "failed" : ""};
        FrameParts parts = framePartsOf(reply);
        EXPECT_EQ(parts.payload.constData(), data.constData());
        QByteArray frame = parts.head + parts.payload + parts.tail;
        EXPECT_EQ(frame, frameOf(reply));
        auto back = std::get<Reply>(roundTrip(reply));
        EXPECT_EQ(back.id, reply.id);
        EXPECT_EQ(back.data, data);
        EXPECT_EQ(back.headers, reply.headers);
        EXPECT_EQ(back.error, reply.error);
        EXPECT_EQ(back.status, reply.error.empty() ? kStatusMore : kStatusLast);
    }
    // Every other message is one part.
    FrameParts call = framePartsOf(Call{"q", "P", {}});
    EXPECT_EQ(call.head, frameOf(Call{"q", "P", {}}));
    EXPECT_TRUE(call.payload.isEmpty() && call.tail.isEmpty());
}

TEST(Messages, TextsThatAreNotUtf8GoOutReadable) {
    auto c = std::get<Call>(roundTrip(Call{"q",
                                           "P",
                                           {std::string("a\xff"
                                                        "b")}}));
    EXPECT_EQ(c.params, (std::vector<std::string>{"a\xef\xbf\xbd"
                                                  "b"}));
}

TEST(Messages, RefusesMapsThatAreNoMessage) {
    auto map = [](std::initializer_list<std::pair<const char*, QCborValue>> members) {
        QCborMap m;
        for (const auto& [key, value] : members) {
            m.insert(QString::fromLatin1(key), value);
        }
        return m;
    };
    const QCborValue t(QStringLiteral("t"));
    struct Case {
        QCborMap map;
        const char* reason;
    };
    const Case cases[] = {
        {map({}), "without a \"type\""},
        {map({{"type", 3}}), "without a \"type\""},
        {map({{"type", QStringLiteral("shout")}}), "unknown type \"shout\""},
        {map({{"type", QStringLiteral("fetch")}, {"id", t}}), "\"resource\" is not a text"},
        {map({{"type", QStringLiteral("fetch")}, {"id", t}, {"resource", t}, {"metadata", t}}),
         "\"metadata\" is not a list of texts"},
        {map({{"type", QStringLiteral("fetch")},
              {"id", t},
              {"resource", t},
              {"metadata", QCborArray{QStringLiteral("a"), 1}}}),
         "\"metadata\" is not a list of texts"},
        {map({{"type", QStringLiteral("reply")}, {"id", t}, {"status", 3}, {"data", QByteArray()}}),
         "\"status\" is not a whole number from 1 to 2"},
        {map({{"type", QStringLiteral("reply")}, {"id", t}, {"status", 2}, {"data", t}}),
         "\"data\" is not a byte string"},
        {map({{"type", QStringLiteral("hello")},
              {"node", QStringLiteral("")},
              {"name", t},
              {"tag", t},
              {"version", t},
              {"kind", 1},
              {"port", 0},
              {"sites", QCborArray{}},
              {"protocol", 1}}),
         "\"node\" is empty"},
        {map({{"type", QStringLiteral("hello")},
              {"node", t},
              {"name", t},
              {"tag", t},
              {"version", t},
              {"kind", 1},
              {"port", 70000},
              {"sites", QCborArray{}},
              {"protocol", 1}}),
         "\"port\" is not a whole number from 0 to 65535"},
        {map({{"type", QStringLiteral("nodes")},
              {"id", t},
              {"records", QCborArray{QCborArray{t}}}}),
         "not a list of node records"},
    };
    for (const auto& c : cases) {
        Message message;
        std::string error;
        EXPECT_FALSE(decode(c.map, message, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kvx::detail
