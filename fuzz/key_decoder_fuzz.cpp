// Terminal bytes of any kind, torn into chunks at any points, with the lone-Esc wait elapsing
// where the input says: every key is one the PC keyboard delivers, the decoder always comes to
// an end of what it holds, and where no wait elapses the keys do not depend on how the bytes
// were torn: as the input tears them, in one piece, or one byte at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/key_decoder.hpp"
#include "property.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

// The input is a list of chunks, each a header byte and then its bytes. The header's low five
// bits are the chunk's length; 0x20 lets almost the Esc wait pass before a chunk of bytes comes,
// which must not count as a wait; 0x40 lets the whole Esc wait pass after it.
constexpr std::uint8_t length_bits = 0x1F;
constexpr std::uint8_t pause_before = 0x20;
constexpr std::uint8_t wait_after = 0x40;

struct Chunk {
  std::string bytes;
  bool pause = false;
  bool wait = false;
};

std::vector<Chunk> chunks_of(const std::uint8_t* data, std::size_t size) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t header = data[at++];
    std::size_t length = header & length_bits;
    if (length > size - at) length = size - at;
    chunks.push_back({std::string(reinterpret_cast<const char*>(data + at), length),
                      (header & pause_before) != 0, (header & wait_after) != 0});
    at += length;
  }
  return chunks;
}

bool delivered_by_pc(KeyCode code) {
  if (code >= 1 && code <= 255) return code != 253;
  return code >= key::extended && scan_code_passes(code - key::extended);
}

// Feeds the decoder and collects its keys the way the terminal does: every key that is complete
// after each read, and everything it holds once the Esc wait has passed.
class Typist {
 public:
  explicit Typist(std::size_t bytes) : budget_(bytes + 1) {}

  void type(const std::string& bytes) {
    decoder_.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now_);
    take_while_ready();
  }
  void pause(int ms) {
    now_ += ms;
    take_while_ready();
  }
  void let_esc_wait_pass() {
    now_ += KeyDecoder::default_esc_wait;
    while (!decoder_.empty()) take();
    require(decoder_.esc_wait_ms(now_) == -1, "an empty decoder has nothing to wait for");
  }
  const std::vector<KeyCode>& keys() const { return keys_; }

 private:
  void take_while_ready() {
    for (;;) {
      const int wait = decoder_.esc_wait_ms(now_);
      require(wait >= -1 && wait <= KeyDecoder::default_esc_wait,
              "the wait lies within the Esc wait");
      require((wait == -1) == decoder_.empty(), "the decoder waits exactly when it holds bytes");
      if (wait != 0) return;
      take();
    }
  }
  void take() {
    require(budget_-- > 0, "every key taken uses up at least one byte");
    const KeyCode code = decoder_.next(now_);
    if (code == key::none) return;
    require(delivered_by_pc(code), "every key is one the PC keyboard delivers");
    keys_.push_back(code);
  }

  KeyDecoder decoder_;
  std::int64_t now_ = 1'000'000;
  std::size_t budget_;
  std::vector<KeyCode> keys_;
};

std::size_t total_bytes(const std::vector<Chunk>& chunks) {
  std::size_t total = 0;
  for (const Chunk& chunk : chunks) total += chunk.bytes.size();
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Chunk> chunks = chunks_of(data, size);
  const std::size_t bytes = total_bytes(chunks);
  Typist as_torn(bytes), in_one_piece(bytes), byte_by_byte(bytes);
  std::string piece;
  for (const Chunk& chunk : chunks) {
    if (chunk.pause && !chunk.bytes.empty()) as_torn.pause(KeyDecoder::default_esc_wait - 1);
    as_torn.type(chunk.bytes);
    piece += chunk.bytes;
    for (const char c : chunk.bytes) byte_by_byte.type(std::string(1, c));
    if (chunk.wait) {
      in_one_piece.type(piece);
      piece.clear();
      for (Typist* typist : {&as_torn, &in_one_piece, &byte_by_byte}) typist->let_esc_wait_pass();
    }
  }
  in_one_piece.type(piece);
  for (Typist* typist : {&as_torn, &in_one_piece, &byte_by_byte}) typist->let_esc_wait_pass();

  require(as_torn.keys() == in_one_piece.keys(), "keys do not depend on where the bytes tear");
  require(byte_by_byte.keys() == in_one_piece.keys(), "keys one byte at a time are the same");
  return 0;
}
