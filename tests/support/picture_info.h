// What a picture file is, read by Qt and from the file's own header, in the words Pillow uses, so
// that a test can compare it with what the second readers are asked to see:
//
//     EXPECT_EQ(testsupport::picture_info(bytes), "PNG 40x30 RGBA");   // FORMAT WxH MODE
//     EXPECT_EQ(testsupport::picture_info("keep"), "?");                 // no picture
//
// The format comes from the signature (PNG, JPEG, GIF, BMP, TIFF, WEBP), the size from Qt's reader
// of that format, the layout from a PNG's header (colour type) or a JPEG's frame header (number of
// components): "L", "LA", "RGB", "RGBA", "P", "CMYK"; "?" for other formats.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <string>

#include "support/picture_files.h"

namespace testsupport {

inline std::string picture_format(const std::string& bytes) {
    if (bytes.rfind(std::string("\x89PNG\r\n\x1a\n", 8), 0) == 0) return "PNG";
    if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "JPEG";
    if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0) return "GIF";
    if (bytes.rfind("BM", 0) == 0) return "BMP";
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0) return "TIFF";
    if (bytes.size() >= 12 && bytes.rfind("RIFF", 0) == 0 && bytes.compare(8, 4, "WEBP") == 0) return "WEBP";
    return "";
}

// The layout of a PNG (colour type) or a JPEG (components of the frame), "?" when not told.
inline std::string picture_layout(const std::string& bytes) {
    const std::string format = picture_format(bytes);
    if (format == "PNG" && bytes.size() > 25) {
        switch (bytes[25]) {
            case 0: return "L";
            case 2: return "RGB";
            case 3: return "P";
            case 4: return "LA";
            case 6: return "RGBA";
        }
        return "?";
    }
    if (format == "JPEG") {
        for (std::size_t i = 2; i + 9 < bytes.size();) {
            if (static_cast<unsigned char>(bytes[i]) != 0xFF) return "?";
            const auto marker = static_cast<unsigned char>(bytes[i + 1]);
            if (marker >= 0xC0 && marker <= 0xC3) {
                switch (bytes[i + 9]) {
                    case 1: return "L";
                    case 3: return "RGB";
                    case 4: return "CMYK";
                }
                return "?";
            }
            i += 2 + (static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]));
        }
    }
    return "?";
}

// "FORMAT WxH MODE", or "?" when the bytes are no picture of a known format that Qt can size.
inline std::string picture_info(const std::string& bytes) {
    const std::string format = picture_format(bytes);
    if (format.empty()) return "?";
    find_picture_plugins();
    QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size().isValid() ? reader.size() : reader.read().size();
    if (!size.isValid() || size.isEmpty()) return "?";
    return format + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
           picture_layout(bytes);
}

}  // namespace testsupport
