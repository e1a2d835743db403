// The bytes a child process hands its parent (child_process.h): 32-bit
// numbers and length-prefixed texts, so that any text crosses intact, read
// back with every length checked.
#ifndef ZQ_HOST_ZQHOST_WIRE_H
#define ZQ_HOST_ZQHOST_WIRE_H

#include <cstdint>
#include <cstring>
#include <string>

namespace zqhost {

// Copies the value's four bytes in the machine's own byte order, so writer and reader must run on
// the same kind of machine.
inline void PutNumber(std::string* wire, uint32_t value) {
    wire->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// "abc" takes 7 bytes: the length 3 in four bytes, then the text without a terminator.
inline void PutText(std::string* wire, const std::string& text) {
    PutNumber(wire, static_cast<uint32_t>(text.size()));
    wire->append(text);
}

class WireReader {
public:
    explicit WireReader(const std::string& wire, size_t at = 0) : m_wire(wire), m_at(at) {}

    bool Number(uint32_t* value) {
        if (m_at + sizeof *value > m_wire.size()) {
            return false;
        }
        std::memcpy(value, m_wire.data() + m_at, sizeof *value);
        m_at += sizeof *value;
        return true;
    }
    bool Number(int32_t* value) {
        uint32_t raw = 0;
        if (!Number(&raw)) {
            return false;
        }
        *value = static_cast<int32_t>(raw);
        return true;
    }
    bool Text(std::string* text) {
        uint32_t length = 0;
        // Number has just left m_at at or before the end, so the subtraction cannot wrap. On a
        // length that is too long, the position stays behind the length.
        if (!Number(&length) || length > m_wire.size() - m_at) {
            return false;
        }
        text->assign(m_wire, m_at, length);
        m_at += length;
        return true;
    }
    bool AtEnd() const { return m_at == m_wire.size(); }
    size_t position() const { return m_at; }

private:
    // A reference, not a copy: the string must outlive the reader.
    const std::string& m_wire;
    size_t m_at;
};

}  // namespace zqhost

#endif
