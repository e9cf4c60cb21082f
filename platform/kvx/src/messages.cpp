#include "messages.h"

#include "frame.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QString>

namespace kvx::detail {
namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Writes the members of one map; texts are written from their UTF-8 bytes, replacing what is
// not valid UTF-8, so that the peer can always read them.
class MapWriter {
  public:
    MapWriter(QCborStreamWriter& writer, const char* type) : writer_(writer) {
        writer_.startMap();
        text("type", type);
    }
    ~MapWriter() { writer_.endMap(); }

    void key(const char* name) { writer_.append(QLatin1StringView(name)); }
    void text(const char* name, const std::string& value) {
        key(name);
        writeText(value);
    }
    void number(const char* name, int64_t value) {
        key(name);
        writer_.append(static_cast<qint64>(value));
    }
    void boolean(const char* name, bool value) {
        key(name);
        writer_.append(value);
    }
    void texts(const char* name, const std::vector<std::string>& values) {
        key(name);
        writer_.startArray(static_cast<quint64>(values.size()));
        for (const auto& value : values) {
            writeText(value);
        }
        writer_.endArray();
    }
    void records(const char* name, const std::vector<NodeRecord>& values) {
        key(name);
        writer_.startArray(static_cast<quint64>(values.size()));
        for (const auto& r : values) {
            writer_.startArray(8);
            writeText(r.NodeID);
            writeText(r.Address);
            writer_.append(static_cast<qint64>(r.Port));
            writeText(r.Name);
            writer_.append(static_cast<qint64>(r.Kind));
            writeText(r.Tag);
            writer_.append(static_cast<qint64>(r.Pending));
            writeText(r.Version);
            writer_.endArray();
        }
        writer_.endArray();
    }

  private:
    void writeText(const std::string& value) {
        QByteArray utf8 = QString::fromStdString(value).toUtf8();
        writer_.appendTextString(utf8.constData(), utf8.size());
    }
    QCborStreamWriter& writer_;
};

void write(QCborStreamWriter& writer, const Message& message) {
    MapWriter map(writer, typeName(message));
    std::visit(Overload{
                   [&](const Hello& m) {
                       map.text("node", m.node);
                       map.text("name", m.name);
                       map.text("tag", m.tag);
                       map.text("version", m.version);
                       map.number("kind", m.kind);
                       map.number("port", m.port);
                       map.texts("sites", m.sites);
                       map.number("protocol", m.protocol);
                   },
                   [&](const Fetch& m) {
                       map.text("id", m.id);
                       map.text("resource", m.resource);
                       if (m.metadata) {
                           map.texts("metadata", *m.metadata);
                       }
                   },
                   [](const Reply&) {},  // written by replyParts
                   [&](const Call& m) {
                       map.text("id", m.id);
                       map.text("proc", m.proc);
                       map.texts("params", m.params);
                   },
                   [&](const Result& m) {
                       map.text("id", m.id);
                       map.number("lower", m.lower);
                       map.texts("items", m.items);
                       if (!m.error.empty()) {
                           map.text("error", m.error);
                       }
                   },
                   [&](const Lookup& m) {
                       map.text("id", m.id);
                       map.text("node", m.node);
                       map.boolean("exact", m.exact);
                   },
                   [&](const Nodes& m) {
                       map.text("id", m.id);
                       map.records("records", m.records);
                   },
                   [](const Ping&) {},
               },
               message);
}

// Reads the members of one map, remembering the first problem.
class MapReader {
  public:
    MapReader(const QCborMap& map, std::string& error) : map_(map), error_(error) {}

    bool ok() const { return error_.empty(); }

    std::string text(const char* name, bool required = true) {
        QCborValue value = map_.value(QLatin1StringView(name));
        if (value.isUndefined() && !required) {
            return {};
        }
        if (!value.isString()) {
            fail(name, "is not a text");
            return {};
        }
        return value.toString().toStdString();
    }
    int32_t number(const char* name, int64_t low, int64_t high) {
        QCborValue value = map_.value(QLatin1StringView(name));
        if (!value.isInteger() || value.toInteger() < low || value.toInteger() > high) {
            fail(name, "is not a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
            return 0;
        }
        return static_cast<int32_t>(value.toInteger());
    }
    bool boolean(const char* name) {
        QCborValue value = map_.value(QLatin1StringView(name));
        if (!value.isBool()) {
            fail(name, "is not true or false");
            return false;
        }
        return value.toBool();
    }
    QByteArray bytes(const char* name) {
        QCborValue value = map_.value(QLatin1StringView(name));
        if (!value.isByteArray()) {
            fail(name, "is not a byte string");
            return {};
        }
        return value.toByteArray();
    }
    std::optional<std::vector<std::string>> texts(const char* name, bool required = true) {
        QCborValue value = map_.value(QLatin1StringView(name));
        if (value.isUndefined() && !required) {
            return std::nullopt;
        }
        if (!value.isArray()) {
            fail(name, "is not a list of texts");
            return std::nullopt;
        }
        std::vector<std::string> items;
        for (const QCborValue& item : value.toArray()) {
            if (!item.isString()) {
                fail(name, "is not a list of texts");
                return std::nullopt;
            }
            items.push_back(item.toString().toStdString());
        }
        return items;
    }
    std::vector<NodeRecord> records(const char* name) {
        QCborValue value = map_.value(QLatin1StringView(name));
        std::vector<NodeRecord> records;
        if (!value.isArray()) {
            fail(name, "is not a list of node records");
            return records;
        }
        for (const QCborValue& item : value.toArray()) {
            QCborArray r = item.toArray();
            bool shape = item.isArray() && r.size() == 8;
            for (qsizetype i = 0; shape && i < 8; ++i) {
                shape = (i == 2 || i == 4 || i == 6) ? isInt32(r[i]) : r[i].isString();
            }
            if (!shape) {
                fail(name, "is not a list of node records");
                return {};
            }
            records.push_back(
                {r[0].toString().toStdString(), r[1].toString().toStdString(),
                 static_cast<int32_t>(r[2].toInteger()), r[3].toString().toStdString(),
                 static_cast<int32_t>(r[4].toInteger()), r[5].toString().toStdString(),
                 static_cast<int32_t>(r[6].toInteger()), r[7].toString().toStdString()});
        }
        return records;
    }

  private:
    static bool isInt32(const QCborValue& v) {
        return v.isInteger() && v.toInteger() >= INT32_MIN && v.toInteger() <= INT32_MAX;
    }
    void fail(const char* name, const std::string& why) {
        if (error_.empty()) {
            error_ = std::string("member \"") + name + "\" " + why;
        }
    }
    const QCborMap& map_;
    std::string& error_;
};

}  // namespace

const char* typeName(const Message& message) {
    return std::visit(Overload{
                          [](const Hello&) { return "hello"; },
                          [](const Fetch&) { return "fetch"; },
                          [](const Reply&) { return "reply"; },
                          [](const Call&) { return "call"; },
                          [](const Result&) { return "result"; },
                          [](const Lookup&) { return "lookup"; },
                          [](const Nodes&) { return "nodes"; },
                          [](const Ping&) { return "ping"; },
                      },
                      message);
}

namespace {

// The head of a CBOR item: its major type and its number (a length or a value).
void appendHead(QByteArray& out, uint8_t major, uint64_t value) {
    const auto type = static_cast<char>(major << 5);
    auto big = [&](int bytes) {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
            out.append(static_cast<char>((value >> shift) & 0xff));
        }
    };
    if (value < 24) {
        out.append(static_cast<char>(type | static_cast<char>(value)));
    } else if (value <= 0xff) {
        out.append(static_cast<char>(type | 24));
        big(1);
    } else if (value <= 0xffff) {
        out.append(static_cast<char>(type | 25));
        big(2);
    } else if (value <= 0xffffffff) {
        out.append(static_cast<char>(type | 26));
        big(4);
    } else {
        out.append(static_cast<char>(type | 27));
        big(8);
    }
}

void appendText(QByteArray& out, const std::string& value) {
    QByteArray utf8 = QString::fromStdString(value).toUtf8();
    appendHead(out, 3, static_cast<uint64_t>(utf8.size()));
    out.append(utf8);
}

// A reply as a map of known length, written by hand around its data so that the data is
// sent from where it lies.
FrameParts replyParts(const Reply& m) {
    FrameParts parts;
    QByteArray& head = parts.head;
    head.append(4, '\0');
    appendHead(head, 5, 4 + (m.headers ? 1 : 0) + (m.error.empty() ? 0 : 1));
    appendText(head, "type");
    appendText(head, "reply");
    appendText(head, "id");
    appendText(head, m.id);
    appendText(head, "status");
    appendHead(head, 0, static_cast<uint64_t>(m.status));
    appendText(head, "data");
    appendHead(head, 2, static_cast<uint64_t>(m.data.size()));
    parts.payload = m.data;
    if (m.headers) {
        appendText(parts.tail, "headers");
        appendHead(parts.tail, 4, m.headers->size());
        for (const auto& line : *m.headers) {
            appendText(parts.tail, line);
        }
    }
    if (!m.error.empty()) {
        appendText(parts.tail, "error");
        appendText(parts.tail, m.error);
    }
    auto length = static_cast<uint32_t>(head.size() - 4 + parts.payload.size() + parts.tail.size());
    head[0] = static_cast<char>(length >> 24);
    head[1] = static_cast<char>(length >> 16);
    head[2] = static_cast<char>(length >> 8);
    head[3] = static_cast<char>(length);
    return parts;
}

}  // namespace

FrameParts framePartsOf(const Message& message) {
    if (const auto* reply = std::get_if<Reply>(&message)) {
        return replyParts(*reply);
    }
    return {frameOf(message), {}, {}};
}

QByteArray frameOf(const Message& message) {
    if (const auto* reply = std::get_if<Reply>(&message)) {
        FrameParts parts = replyParts(*reply);
        return parts.head + parts.payload + parts.tail;
    }
    QByteArray frame(4, '\0');
    {
        // Written after the four bytes of the length.
        QBuffer buffer(&frame);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        QCborStreamWriter writer(&buffer);
        write(writer, message);
    }
    setFrameLength(frame);
    return frame;
}

bool decode(const QCborMap& map, Message& message, std::string& error) {
    error.clear();
    QCborValue type = map.value(QLatin1StringView("type"));
    if (!type.isString()) {
        error = "a message without a \"type\" text";
        return false;
    }
    QString name = type.toString();
    MapReader r(map, error);
    if (name == "hello") {
        Hello m;
        m.node = r.text("node");
        m.name = r.text("name");
        m.tag = r.text("tag");
        m.version = r.text("version");
        m.kind = r.number("kind", INT32_MIN, INT32_MAX);
        m.port = r.number("port", 0, 65535);
        m.sites = r.texts("sites").value_or(std::vector<std::string>{});
        m.protocol = r.number("protocol", INT32_MIN, INT32_MAX);
        if (r.ok() && m.node.empty()) {
            error = "member \"node\" is empty";
        }
        message = std::move(m);
    } else if (name == "fetch") {
        Fetch m;
        m.id = r.text("id");
        m.resource = r.text("resource");
        m.metadata = r.texts("metadata", false);
        message = std::move(m);
    } else if (name == "reply") {
        Reply m;
        m.id = r.text("id");
        m.status = r.number("status", kStatusMore, kStatusLast);
        m.data = r.bytes("data");
        m.headers = r.texts("headers", false);
        m.error = r.text("error", false);
        if (!m.error.empty()) {
            m.status = kStatusLast;
        }
        message = std::move(m);
    } else if (name == "call") {
        Call m;
        m.id = r.text("id");
        m.proc = r.text("proc");
        m.params = r.texts("params").value_or(std::vector<std::string>{});
        message = std::move(m);
    } else if (name == "result") {
        Result m;
        m.id = r.text("id");
        m.lower = r.number("lower", INT32_MIN / 2, INT32_MAX / 2);
        m.items = r.texts("items").value_or(std::vector<std::string>{});
        m.error = r.text("error", false);
        message = std::move(m);
    } else if (name == "lookup") {
        Lookup m;
        m.id = r.text("id");
        m.node = r.text("node");
        m.exact = r.boolean("exact");
        message = std::move(m);
    } else if (name == "nodes") {
        Nodes m;
        m.id = r.text("id");
        m.records = r.records("records");
        message = std::move(m);
    } else if (name == "ping") {
        message = Ping{};
    } else {
        error = "a message of the unknown type \"" + name.toStdString() + "\"";
        return false;
    }
    if (!error.empty()) {
        error = std::string("a ") + typeName(message) + " message whose " + error;
        return false;
    }
    return true;
}

}  // namespace kvx::detail
