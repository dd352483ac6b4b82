// Raw deflate streams (no zlib header) of a ZIP entry's content: deflated from pieces of text in
// spans on every core; the blocks of a stored stream walked, and those a change leaves alone taken
// over bit for bit; inflated again. The ZIP writer (zip_writer.h) writes what these give.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

// Where a block of a raw deflate stream begins: its bit offset in the stream (bit 0 is the lowest
// bit of the first byte) and its offset in the content.
struct DeflateBlock {
    std::uint64_t bit = 0, content = 0;
};
// The blocks of a stored raw deflate stream, walked with zlib: each block's start, then the end of
// the final block (with the content's size). Empty when the bytes are not one whole deflate
// stream of `size` bytes with this CRC-32, or when `cancel` is set while it walks.
std::vector<DeflateBlock> deflate_blocks(std::string_view stored, std::uint64_t size, std::uint32_t crc,
                                         const std::atomic_bool* cancel = nullptr);

// A part's stored deflate stream with the content it holds and its blocks: the new content of the
// part takes over the blocks of the stretches it leaves as they were.
struct StoredDeflate {
    std::string_view stored;
    std::string_view content;
    const std::vector<DeflateBlock>* blocks = nullptr;
};

// Raw deflate (no zlib header) of consecutive pieces, as consecutive chunks of one deflate stream;
// crc and size of the input are returned too. Large inputs are cut into spans deflated on every
// core, each primed with the 32 KiB before it and ended with a sync flush (as pigz does).
// With `taken_over`: a stored block whose content, and the 32 KiB before it, lie inside one piece
// that is a view into `taken_over->content` decodes to the same bytes in the new stream, so such
// blocks are copied bit for bit (a final block's last-block bit cleared when more follows), and
// only the stretches between them are deflated, each primed with the bits the copy before it left
// over in its last byte.
struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0, capacity = 0;
    void reserve(std::size_t n);
    std::string_view view() const { return std::string_view(data.get(), size); }
};
// With `restarts` too: where the blocks taken over begin in the new stream (bit, content offset),
// places it can be inflated from (inflates_to).
std::vector<Chunk> deflate_chunks(const std::vector<std::string_view>& pieces, int level, std::uint32_t& crc,
                                  std::uint64_t& size, const StoredDeflate* taken_over = nullptr,
                                  std::vector<DeflateBlock>* restarts = nullptr);
// The same, joined.
std::string deflate_pieces(const std::vector<std::string_view>& pieces, int level, std::uint32_t& crc,
                           std::uint64_t& size);
// Raw inflate of a stored deflate stream to exactly `size` bytes. Throws Error.
std::string inflate_raw(std::string_view data, std::uint64_t size, std::string_view what);

// Whether the raw deflate stream in `chunks` inflates to `size` bytes with this CRC-32 (false too when
// there is no memory to inflate it into).
bool inflates_to(const std::vector<Chunk>& chunks, std::uint64_t size, std::uint32_t crc);
// Whether it inflates to exactly the content of `pieces` (of `size` bytes, this CRC-32). With two
// cores or more it is inflated in stretches at once, each from one of the `restarts` (blocks of the
// stream) with the 32 KiB of content before it as the dictionary, its output compared with the
// content, and ending on a block's end exactly where the next stretch begins: as strict as
// inflating it whole, since a block reads only its bits and the 32 KiB before it.
bool inflates_to(const std::vector<Chunk>& chunks, const std::vector<std::string_view>& pieces, std::uint64_t size,
                 std::uint32_t crc, const std::vector<DeflateBlock>& restarts);

}  // namespace xlsx::detail
