// HEIF and AVIF through libheif (see picture_heif.h).
#include "operations/picture/picture_heif.h"

#include <libheif/heif.h>

#include <QByteArray>
#include <QColorSpace>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "operations/common/common.h"

namespace excel_handler::picture {

namespace {

// Brands of the first box that name a still image or an image sequence of the HEIF family.
constexpr std::array<std::string_view, 8> kHevcBrands{"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
constexpr std::array<std::string_view, 2> kAv1Brands{"avif", "avis"};
// Any coding: the coding of the primary image decides (HEVC or AV1 for the files libheif reads).
constexpr std::array<std::string_view, 2> kGenericBrands{"mif1", "msf1"};

template <size_t N>
bool one_of(std::string_view brand, const std::array<std::string_view, N>& brands) {
    for (std::string_view b : brands) {
        if (b == brand) return true;
    }
    return false;
}

std::uint32_t be32(std::string_view d, size_t i) {
    return std::uint32_t(std::uint8_t(d[i])) << 24 | std::uint32_t(std::uint8_t(d[i + 1])) << 16 |
           std::uint32_t(std::uint8_t(d[i + 2])) << 8 | std::uint32_t(std::uint8_t(d[i + 3]));
}

// libheif set up once for the process (its decoders are built in; no plugin folder is read).
void init_libheif() {
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)ready;
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

std::string label(std::string_view bytes) { return heif_kind(bytes) == "avif" ? "AVIF" : "HEIF"; }

// libheif's own reason ("Invalid input: No 'meta' box", "Memory allocation error: Security limit
// exceeded: ..."), without the line break some of them end with.
[[noreturn]] void failed(std::string_view bytes, const heif_error& err) {
    std::string why = err.message ? err.message : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "the data is truncated or damaged";
    throw OperationError("cannot decode " + label(bytes) + " picture: " + why);
}

// The file's boxes read and its primary image found; nothing decoded yet.
struct Primary {
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

Primary open_primary(std::string_view bytes) {
    init_libheif();
    Primary p;
    p.context.reset(heif_context_alloc());
    if (!p.context) throw OperationError("cannot decode " + label(bytes) + " picture: not enough memory");
    // The tiles of a grid on the calling thread: pictures are decoded side by side already, one
    // thread each.
    heif_context_set_max_decoding_threads(p.context.get(), 0);
    heif_error err = heif_context_read_from_memory_without_copy(p.context.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok) failed(bytes, err);
    heif_image_handle* handle = nullptr;
    err = heif_context_get_primary_image_handle(p.context.get(), &handle);
    if (err.code != heif_error_Ok || !handle) failed(bytes, err);
    p.handle.reset(handle);
    return p;
}

QImage::Format layout_of(const heif_image_handle* h) {
    if (!heif_image_handle_has_alpha_channel(h)) return QImage::Format_RGB888;
    return heif_image_handle_is_premultiplied_alpha(h) ? QImage::Format_RGBA8888_Premultiplied
                                                      : QImage::Format_RGBA8888;
}

// The colour space the file declares: an ICC profile, or Display P3 primaries in an nclx box
// (those of sRGB, BT.709, need nothing; others are left as stored).
QColorSpace colour_space_of(const heif_image_handle* h) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(h);
        if (size == 0 || size > (size_t(1) << 26)) return {};
        QByteArray icc(int(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return {};
        return QColorSpace::fromIccProfile(icc);
    }
    if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        const bool read = heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok;
        // libheif hands the profile over also when it refuses one of its values.
        const bool p3 = read && nclx && nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1;
        if (nclx) heif_nclx_color_profile_free(nclx);
        if (p3) return QColorSpace(QColorSpace::Primaries::DciP3D65, QColorSpace::TransferFunction::SRgb);
    }
    return {};
}

}  // namespace

std::string_view heif_kind(std::string_view b) {
    // size, "ftyp", major brand, minor version, compatible brands up to the end of the box.
    if (b.size() < 16 || b.substr(4, 4) != "ftyp") return {};
    const std::uint32_t declared = be32(b, 0);
    if (declared != 0 && declared < 16) return {};
    const size_t end = declared == 0 ? b.size() : std::min<size_t>(declared, b.size());
    bool hevc = false, av1 = false, generic = false;
    const auto look = [&](std::string_view brand) {
        hevc = hevc || one_of(brand, kHevcBrands);
        av1 = av1 || one_of(brand, kAv1Brands);
        generic = generic || one_of(brand, kGenericBrands);
    };
    look(b.substr(8, 4));
    for (size_t i = 16; i + 4 <= end; i += 4) look(b.substr(i, 4));
    if (av1) return "avif";
    if (hevc || generic) return "heif";
    return {};
}

QImage decode_heif(std::string_view bytes, SizeCheck check_size) {
    const Primary p = open_primary(bytes);
    heif_image_handle* h = p.handle.get();
    const int w = heif_image_handle_get_width(h);
    const int ht = heif_image_handle_get_height(h);
    if (w <= 0 || ht <= 0) throw OperationError("cannot decode " + label(bytes) + " picture: the picture has no size");
    check_size(w, ht);
    const QImage::Format format = layout_of(h);
    const bool alpha = format != QImage::Format_RGB888;

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) throw OperationError("cannot decode " + label(bytes) + " picture: not enough memory");
    options->convert_hdr_to_8bit = 1;  // 10 and 12 bits to 8
    heif_image* decoded = nullptr;
    const heif_error err = heif_decode_image(h, &decoded, heif_colorspace_RGB,
                                             alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                             options.get());
    std::unique_ptr<heif_image, ImageRelease> image(decoded);
    if (err.code != heif_error_Ok || !image) failed(bytes, err);

    const int dw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int dh = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // A coded image of another size than its headers declare (which the memory budget was told)
    // is a damaged file.
    if (!plane || dw != w || dh != ht || stride < dw * (alpha ? 4 : 3) ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
        throw OperationError("cannot decode " + label(bytes) + " picture: the data is truncated or damaged");
    }

    QImage out;
    if (stride % 4 == 0 && reinterpret_cast<std::uintptr_t>(plane) % 4 == 0) {
        // The decoded plane becomes the picture's own memory: no copy.
        heif_image* owner = image.release();
        out = QImage(plane, dw, dh, stride, format, [](void* i) { heif_image_release(static_cast<heif_image*>(i)); },
                     owner);
    } else {
        out = QImage(dw, dh, format);
        if (out.isNull()) throw OperationError("cannot decode " + label(bytes) + " picture: not enough memory");
        const size_t row = size_t(dw) * (alpha ? 4 : 3);
        for (int y = 0; y < dh; ++y) std::memcpy(out.scanLine(y), plane + size_t(y) * size_t(stride), row);
    }
    if (out.isNull()) throw OperationError("cannot decode " + label(bytes) + " picture: not enough memory");
    const QColorSpace space = colour_space_of(h);
    if (space.isValid()) out.setColorSpace(space);
    return out;
}

HeaderInfo heif_header(std::string_view bytes) {
    try {
        const Primary p = open_primary(bytes);
        const int w = heif_image_handle_get_width(p.handle.get());
        const int h = heif_image_handle_get_height(p.handle.get());
        if (w <= 0 || h <= 0) return {};
        return {QSize(w, h), layout_of(p.handle.get())};
    } catch (const OperationError&) {
        return {};
    }
}

}  // namespace excel_handler::picture
