#include "tools/voice_model/fake_whisper_model.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <unistd.h>

namespace tolvey::voice_tools {
namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
constexpr int32_t kFtypeF16 = 1;  // big matrices (and the convolutions) in f16
constexpr int kTokenEot = 50256;  // end of text in the English-only vocabulary
constexpr int kPromptLength = 2;  // start-of-transcript, no-timestamps
constexpr float kTokenScale = 8.0f;
constexpr float kPositionScale = 80.0f;

uint16_t to_f16(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  int exp = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffff;
  if ((x & 0x7fffffff) == 0) return static_cast<uint16_t>(sign);
  if (exp <= 0) return static_cast<uint16_t>(sign);            // too small: zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00);  // too big: infinity
  uint32_t h = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  if (mant & 0x1000) ++h;  // round half up
  return static_cast<uint16_t>(h);
}

// One tensor: its ggml dimensions (fastest first), type and the values that
// are not zero (flat index -> value).
struct Tensor {
  std::string name;
  std::vector<int32_t> ne;
  int32_t type = kTypeF32;
  std::map<size_t, float> planted;
};

class Writer {
 public:
  explicit Writer(std::ofstream& out) : out_(out) {}
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(std::string_view s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void zeros(size_t n) {
    static const char block[1 << 16] = {};
    while (n > 0) {
      size_t k = std::min(n, sizeof block);
      out_.write(block, static_cast<std::streamsize>(k));
      n -= k;
    }
  }
  void tensor(const Tensor& t) {
    i32(static_cast<int32_t>(t.ne.size()));
    i32(static_cast<int32_t>(t.name.size()));
    i32(t.type);
    size_t count = 1;
    for (int32_t n : t.ne) {
      i32(n);
      count *= static_cast<size_t>(n);
    }
    bytes(t.name);
    const size_t width = t.type == kTypeF16 ? 2 : 4;
    size_t at = 0;
    for (const auto& [index, value] : t.planted) {
      zeros((index - at) * width);
      if (t.type == kTypeF16) {
        uint16_t h = to_f16(value);
        out_.write(reinterpret_cast<const char*>(&h), 2);
      } else {
        out_.write(reinterpret_cast<const char*>(&value), 4);
      }
      at = index + 1;
    }
    zeros((count - at) * width);
  }

 private:
  std::ofstream& out_;
};

std::vector<Tensor> block_tensors(const std::string& prefix, int state, bool cross) {
  const int32_t s = state;
  std::vector<Tensor> t = {
      {prefix + "mlp_ln.weight", {s}, kTypeF32, {}},
      {prefix + "mlp_ln.bias", {s}, kTypeF32, {}},
      {prefix + "mlp.0.weight", {s, 4 * s}, kTypeF16, {}},
      {prefix + "mlp.0.bias", {4 * s}, kTypeF32, {}},
      {prefix + "mlp.2.weight", {4 * s, s}, kTypeF16, {}},
      {prefix + "mlp.2.bias", {s}, kTypeF32, {}},
  };
  std::vector<std::string> attentions = {"attn"};
  if (cross) attentions.push_back("cross_attn");
  for (const std::string& a : attentions) {
    t.push_back({prefix + a + "_ln.weight", {s}, kTypeF32, {}});
    t.push_back({prefix + a + "_ln.bias", {s}, kTypeF32, {}});
    t.push_back({prefix + a + ".query.weight", {s, s}, kTypeF16, {}});
    t.push_back({prefix + a + ".query.bias", {s}, kTypeF32, {}});
    t.push_back({prefix + a + ".key.weight", {s, s}, kTypeF16, {}});
    t.push_back({prefix + a + ".value.weight", {s, s}, kTypeF16, {}});
    t.push_back({prefix + a + ".value.bias", {s}, kTypeF32, {}});
    t.push_back({prefix + a + ".out.weight", {s, s}, kTypeF16, {}});
    t.push_back({prefix + a + ".out.bias", {s}, kTypeF32, {}});
  }
  return t;
}

bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

}  // namespace

FakeModelShape FakeModelShape::tiny() {
  FakeModelShape s;
  s.n_audio_state = s.n_text_state = 384;
  s.n_audio_head = s.n_text_head = 6;
  s.n_audio_layer = s.n_text_layer = 4;
  return s;
}

std::vector<std::string> fake_model_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    if (text[i] == ' ' && i + 1 < text.size()) ++i;
    if (is_word_char(static_cast<unsigned char>(text[i]))) {
      while (i < text.size() && is_word_char(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      ++i;
    }
    tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

Status write_fake_whisper_model(const std::filesystem::path& path, const FakeModelShape& shape,
                                std::string_view text) {
  if (shape.n_audio_state != shape.n_text_state) return fail("The encoder and decoder widths differ.");
  const std::vector<std::string> tokens = fake_model_tokens(text);
  if (tokens.empty()) return fail("The text is empty.");
  if (static_cast<int>(tokens.size()) + kPromptLength >= shape.n_text_ctx) return fail("The text is too long.");

  // The file's vocabulary: id 0 is the blank (whisper.cpp looks it up), then
  // each distinct token once. Everything else gets whisper.cpp's own fillers.
  std::vector<std::string> vocab = {" "};
  std::map<std::string, int> id_of;
  for (const std::string& t : tokens) {
    if (id_of.count(t)) continue;
    id_of[t] = static_cast<int>(vocab.size());
    vocab.push_back(t);
  }
  std::vector<int> sequence;
  for (const std::string& t : tokens) sequence.push_back(id_of[t]);
  sequence.push_back(kTokenEot);

  // Each emitted token owns one dimension of the model's width.
  std::map<int, int> dim_of;
  for (int id : sequence) dim_of.emplace(id, static_cast<int>(dim_of.size()));
  const int width = shape.n_text_state;
  if (static_cast<int>(dim_of.size()) > width) return fail("The text has more distinct tokens than the model is wide.");

  const int32_t a = shape.n_audio_state;
  std::vector<Tensor> tensors = {
      {"encoder.positional_embedding", {a, shape.n_audio_ctx}, kTypeF32, {}},
      {"encoder.conv1.weight", {3, shape.n_mels, a}, kTypeF16, {}},
      {"encoder.conv1.bias", {1, a}, kTypeF32, {}},
      {"encoder.conv2.weight", {3, a, a}, kTypeF16, {}},
      {"encoder.conv2.bias", {1, a}, kTypeF32, {}},
      {"encoder.ln_post.weight", {a}, kTypeF32, {}},
      {"encoder.ln_post.bias", {a}, kTypeF32, {}},
  };
  for (int i = 0; i < shape.n_audio_layer; ++i) {
    for (Tensor& t : block_tensors("encoder.blocks." + std::to_string(i) + ".", a, false)) tensors.push_back(std::move(t));
  }
  Tensor position{"decoder.positional_embedding", {width, shape.n_text_ctx}, kTypeF32, {}};
  Tensor embedding{"decoder.token_embedding.weight", {width, shape.n_vocab}, kTypeF16, {}};
  Tensor norm{"decoder.ln.weight", {width}, kTypeF32, {}};
  for (const auto& [id, dim] : dim_of) embedding.planted[static_cast<size_t>(id) * width + dim] = kTokenScale;
  for (size_t step = 0; step < sequence.size(); ++step) {
    size_t row = kPromptLength - 1 + step;
    position.planted[row * width + dim_of[sequence[step]]] = kPositionScale;
  }
  for (int d = 0; d < width; ++d) norm.planted[d] = 1.0f;
  tensors.push_back(std::move(position));
  tensors.push_back(std::move(embedding));
  tensors.push_back(std::move(norm));
  tensors.push_back({"decoder.ln.bias", {width}, kTypeF32, {}});
  for (int i = 0; i < shape.n_text_layer; ++i) {
    for (Tensor& t : block_tensors("decoder.blocks." + std::to_string(i) + ".", width, true)) tensors.push_back(std::move(t));
  }

  std::filesystem::path temp = path;
  temp += "." + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("Cannot write " + temp.string() + ".");
    Writer w(out);
    w.u32(kMagic);
    for (int v : {shape.n_vocab, shape.n_audio_ctx, shape.n_audio_state, shape.n_audio_head, shape.n_audio_layer,
                  shape.n_text_ctx, shape.n_text_state, shape.n_text_head, shape.n_text_layer, shape.n_mels,
                  kFtypeF16}) {
      w.i32(v);
    }
    // Mel filters: their values do not matter when the encoder's weights are zero.
    const int n_fft = 201;
    w.i32(shape.n_mels);
    w.i32(n_fft);
    w.zeros(static_cast<size_t>(shape.n_mels) * n_fft * 4);
    w.i32(static_cast<int32_t>(vocab.size()));
    for (const std::string& v : vocab) {
      w.u32(static_cast<uint32_t>(v.size()));
      w.bytes(v);
    }
    for (const Tensor& t : tensors) w.tensor(t);
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return fail("Cannot write " + temp.string() + ".");
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail("Cannot write " + path.string() + ".");
  }
  return {};
}

}  // namespace tolvey::voice_tools
