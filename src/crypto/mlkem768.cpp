#include "crypto/mlkem768.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/hash.hpp"

namespace quillbox::crypto {
namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr std::int32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = kN * 12 / 8;
constexpr std::size_t kVectorBytes = kK * kPolyBytes;
constexpr std::size_t kUBytes = kK * kN * kDu / 8;
constexpr std::size_t kShake128Rate = 168;

static_assert(kVectorBytes + 32 == kMlKem768EncapsulationKeySize);
static_assert(kUBytes + kN * kDv / 8 == kMlKem768CiphertextSize);
static_assert(kVectorBytes + kMlKem768EncapsulationKeySize + 64 == kMlKem768DecapsulationKeySize);

// Coefficients are kept in [0, q) between operations.
using Poly = std::array<std::int16_t, kN>;
using PolyVector = std::array<Poly, kK>;
using Matrix = std::array<PolyVector, kK>;
using Seed32 = std::array<std::uint8_t, 32>;

// Stack storage for a secret intermediate, wiped when it goes out of scope.
template <class T>
struct Wiped {
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_wipe(&value, sizeof(T)); }
};

// Field arithmetic modulo q, branch-free. Products use signed Montgomery reduction with
// R = 2^16 on 16-bit lanes, written so that the compiler can vectorise the loops over them.

constexpr std::int16_t kQInverse = -3327;  // q^-1 mod 2^16
constexpr std::int16_t kR2 = 1353;         // 2^32 mod q, to leave the Montgomery domain

// The high and low halves of a 16 x 16-bit product.
constexpr std::int16_t multiply_high(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>((std::int32_t{a} * b) >> 16);
}
constexpr std::int16_t multiply_low(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a) * static_cast<std::uint16_t>(b));
}

// a * b * 2^-16 mod q, in (-q, q) when |a * b| < q * 2^15. The low halves of a * b and u * q
// are equal by the choice of u, so only the high halves need subtracting.
constexpr std::int16_t montgomery_multiply(std::int16_t a, std::int16_t b) {
  std::int16_t u = multiply_low(multiply_low(a, b), kQInverse);
  return static_cast<std::int16_t>(multiply_high(a, b) - multiply_high(u, kQ));
}

// A representative of a mod q in [-(q-1)/2, (q-1)/2], for any 16-bit a (Barrett reduction:
// 20159 = round(2^26 / q), and the quotient is rounded to nearest).
constexpr std::int16_t barrett_reduce(std::int16_t a) {
  auto quotient = static_cast<std::int16_t>((multiply_high(a, 20159) + 512) >> 10);
  return static_cast<std::int16_t>(a - quotient * kQ);
}

// x in (-q, q) to [0, q).
constexpr std::int16_t normalize(std::int32_t x) {
  return static_cast<std::int16_t>(x + ((x >> 31) & kQ));
}

// x in [0, 2q) to [0, q).
constexpr std::int16_t subtract_q(std::int32_t x) { return normalize(x - kQ); }

// Any 16-bit value to [0, q).
constexpr std::int16_t canonical(std::int16_t x) { return normalize(barrett_reduce(x)); }

constexpr std::int32_t power_mod(std::int64_t base, int exponent) {
  std::int64_t result = 1;
  for (int i = 0; i < exponent; ++i) result = result * base % kQ;
  return static_cast<std::int32_t>(result);
}

constexpr int bit_reverse7(int i) {
  int r = 0;
  for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1) << (6 - bit);
  return r;
}

// x * 2^16 mod q, centred in (-q/2, q/2): a factor that montgomery_multiply applies exactly.
constexpr std::int16_t to_montgomery(std::int32_t x) {
  auto r = static_cast<std::int32_t>((static_cast<std::int64_t>(x) << 16) % kQ);
  return static_cast<std::int16_t>(r > kQ / 2 ? r - kQ : r);
}

// 17 is the standard's primitive 256th root of unity; the NTT constants are its powers.
constexpr std::array<std::int16_t, 128> kZetas = [] {
  std::array<std::int16_t, 128> zetas{};
  for (int i = 0; i < 128; ++i) zetas[i] = to_montgomery(power_mod(17, bit_reverse7(i)));
  return zetas;
}();

constexpr std::array<std::int16_t, 128> kGammas = [] {
  std::array<std::int16_t, 128> gammas{};
  for (int i = 0; i < 128; ++i) gammas[i] = to_montgomery(power_mod(17, 2 * bit_reverse7(i) + 1));
  return gammas;
}();

constexpr std::int16_t kInverse128 = to_montgomery(3303);  // 128^-1 mod q

template <class Butterfly>
void ntt_layer(std::int16_t* __restrict low, std::int16_t* __restrict high, int len,
               Butterfly butterfly) {
  for (int j = 0; j < len; ++j) butterfly(low[j], high[j]);
}

// Coefficients grow by less than q per layer, from below q to below 8q, so no reduction is
// needed inside.
void ntt(Poly& f) {
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[k++];
      ntt_layer(&f[start], &f[start + len], len, [zeta](std::int16_t& a, std::int16_t& b) {
        std::int16_t t = montgomery_multiply(zeta, b);
        b = static_cast<std::int16_t>(a - t);
        a = static_cast<std::int16_t>(a + t);
      });
    }
  }
  for (auto& c : f) c = canonical(c);
}

// Sums are reduced in every layer, differences by their multiplication.
void inverse_ntt(Poly& f) {
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[k--];
      ntt_layer(&f[start], &f[start + len], len, [zeta](std::int16_t& a, std::int16_t& b) {
        std::int16_t t = a;
        a = barrett_reduce(static_cast<std::int16_t>(t + b));
        b = montgomery_multiply(zeta, static_cast<std::int16_t>(b - t));
      });
    }
  }
  for (auto& c : f) c = normalize(montgomery_multiply(kInverse128, c));
}

// The sum over j of a[j] * b[j] in the NTT domain, where each product multiplies 128 pairs of
// degree-one polynomials modulo X^2 - gamma. Each term carries a factor 2^-16, which the final
// multiplication by 2^32 mod q removes.
Poly dot_ntt(const PolyVector& a, const PolyVector& b) {
  Poly h;
  for (int i = 0; i < kN / 2; ++i) {
    std::int16_t c0 = 0;
    std::int16_t c1 = 0;
    for (int j = 0; j < kK; ++j) {
      std::int16_t a0 = a[j][2 * i], a1 = a[j][2 * i + 1];
      std::int16_t b0 = b[j][2 * i], b1 = b[j][2 * i + 1];
      c0 = static_cast<std::int16_t>(c0 + montgomery_multiply(a0, b0) +
                                     montgomery_multiply(montgomery_multiply(a1, b1), kGammas[i]));
      c1 =
          static_cast<std::int16_t>(c1 + montgomery_multiply(a0, b1) + montgomery_multiply(a1, b0));
    }
    h[2 * i] = normalize(montgomery_multiply(c0, kR2));
    h[2 * i + 1] = normalize(montgomery_multiply(c1, kR2));
  }
  return h;
}

void add_to(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f[i] = subtract_q(f[i] + g[i]);
}

void subtract_from(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f[i] = subtract_q(f[i] - g[i] + kQ);
}

// ByteEncode_d and ByteDecode_d: D-bit values packed little-endian, least significant bit first.

template <int D>
void encode(const Poly& f, std::uint8_t* out) {
  std::uint64_t bits = 0;
  int count = 0;
  for (int i = 0; i < kN; ++i) {
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(f[i])) << count;
    count += D;
    for (; count >= 8; count -= 8, bits >>= 8) *out++ = static_cast<std::uint8_t>(bits);
  }
}

template <int D>
void decode(const std::uint8_t* in, Poly& f) {
  std::uint64_t bits = 0;
  int count = 0;
  for (int i = 0; i < kN; ++i) {
    for (; count < D; count += 8) bits |= static_cast<std::uint64_t>(*in++) << count;
    f[i] = static_cast<std::int16_t>(bits & ((1u << D) - 1));
    bits >>= D;
    count -= D;
  }
}

void encode_vector(const PolyVector& v, std::uint8_t* out) {
  for (int i = 0; i < kK; ++i) encode<12>(v[i], out + i * kPolyBytes);
}

// Compress_d(x) = round(2^d x / q) mod 2^d. The division by q is a multiplication and a shift
// (exact for the numerators that occur), since a hardware divide may take time that depends on
// its operands and x can be secret.
template <int D>
constexpr std::int16_t compress(std::int16_t x) {
  std::uint32_t numerator = (static_cast<std::uint32_t>(x) << D) + kQ / 2;
  auto quotient = static_cast<std::uint32_t>((std::uint64_t{numerator} * 1290168) >> 32);
  return static_cast<std::int16_t>(quotient & ((1u << D) - 1));
}

// Decompress_d(y) = round(q y / 2^d).
template <int D>
constexpr std::int16_t decompress(std::int16_t y) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(y) * kQ + (1u << (D - 1))) >> D);
}

template <int D>
constexpr bool compress_matches_division() {
  for (std::uint32_t x = 0; x < kQ; ++x) {
    std::uint32_t expected = (((x << D) + kQ / 2) / kQ) & ((1u << D) - 1);
    if (compress<D>(static_cast<std::int16_t>(x)) != static_cast<std::int16_t>(expected)) {
      return false;
    }
  }
  return true;
}
static_assert(compress_matches_division<1>() && compress_matches_division<4>() &&
              compress_matches_division<kDu>());

template <int D>
void compress_poly(Poly& f) {
  for (auto& c : f) c = compress<D>(c);
}

template <int D>
void decompress_poly(Poly& f) {
  for (auto& c : f) c = decompress<D>(c);
}

// Sampling.

// Rejection sampling of 12-bit candidates below q; false when the stream runs out first. The
// stream comes from the public seed, so branching on it reveals nothing.
bool parse_uniform(ByteView stream, Poly& f) {
  int count = 0;
  for (std::size_t pos = 0; pos + 3 <= stream.size() && count < kN; pos += 3) {
    std::int32_t d1 = stream[pos] | ((stream[pos + 1] & 0x0f) << 8);
    std::int32_t d2 = (stream[pos + 1] >> 4) | (stream[pos + 2] << 4);
    if (d1 < kQ) f[count++] = static_cast<std::int16_t>(d1);
    if (d2 < kQ && count < kN) f[count++] = static_cast<std::int16_t>(d2);
  }
  return count == kN;
}

// SampleNTT(seed). OpenSSL restarts the sponge on a second squeeze, so the stream is squeezed
// in one call: three blocks suffice more than 99 times in 100, and on a miss a longer stream is
// squeezed from the start.
void sample_ntt(const std::array<std::uint8_t, 34>& seed, Poly& f) {
  std::vector<std::uint8_t> stream;
  for (std::size_t blocks = 3;; blocks *= 2) {
    stream.resize(blocks * kShake128Rate);
    shake128(seed, stream);
    if (parse_uniform(stream, f)) return;
  }
}

// Â[i][j] = SampleNTT(rho || j || i); the transpose swaps the two index bytes.
void expand_matrix(const std::uint8_t* rho, bool transposed, Matrix& a) {
  std::array<std::uint8_t, 34> seed;
  std::copy(rho, rho + 32, seed.begin());
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      seed[32] = static_cast<std::uint8_t>(transposed ? i : j);
      seed[33] = static_cast<std::uint8_t>(transposed ? j : i);
      sample_ntt(seed, a[i][j]);
    }
  }
}

// SamplePolyCBD_2(PRF_2(sigma, nonce)): each coefficient is the difference of two sums of two
// bits.
void sample_cbd(const Seed32& sigma, std::uint8_t nonce, Poly& f) {
  Wiped<std::array<std::uint8_t, 33>> input;
  std::copy(sigma.begin(), sigma.end(), input.value.begin());
  input.value[32] = nonce;
  Wiped<std::array<std::uint8_t, 128>> bytes;
  shake256(input.value, bytes.value);
  for (int i = 0; i < kN / 2; ++i) {
    std::int32_t b = bytes.value[i];
    std::int32_t t = (b & 0x55) + ((b >> 1) & 0x55);
    f[2 * i] = normalize((t & 3) - ((t >> 2) & 3));
    f[2 * i + 1] = normalize(((t >> 4) & 3) - ((t >> 6) & 3));
  }
}

// K-PKE, the inner public-key encryption, on decoded keys.

// t = A s + e for the secret s and error e drawn from sigma; A is returned transposed, the form
// encryption uses.
void pke_generate(const std::uint8_t* rho, const Seed32& sigma, PolyVector& s, PolyVector& t,
                  Matrix& a_transposed) {
  Wiped<PolyVector> e;
  for (int i = 0; i < kK; ++i) sample_cbd(sigma, static_cast<std::uint8_t>(i), s[i]);
  for (int i = 0; i < kK; ++i) sample_cbd(sigma, static_cast<std::uint8_t>(kK + i), e.value[i]);
  for (auto& p : s) ntt(p);
  for (auto& p : e.value) ntt(p);

  Matrix& a = a_transposed;
  expand_matrix(rho, false, a);
  for (int i = 0; i < kK; ++i) {
    t[i] = dot_ntt(a[i], s);
    add_to(t[i], e.value[i]);
  }
  for (int i = 0; i < kK; ++i) {
    for (int j = i + 1; j < kK; ++j) std::swap(a[i][j], a[j][i]);
  }
}

// Encrypts the 32-byte message m with the randomness r to a 1088-byte ciphertext.
void pke_encrypt(const Matrix& a_transposed, const PolyVector& t, const std::uint8_t* m,
                 const Seed32& r, std::uint8_t* ciphertext) {
  Wiped<PolyVector> y, e1;
  Wiped<Poly> e2, mu, v;
  for (int i = 0; i < kK; ++i) sample_cbd(r, static_cast<std::uint8_t>(i), y.value[i]);
  for (int i = 0; i < kK; ++i) sample_cbd(r, static_cast<std::uint8_t>(kK + i), e1.value[i]);
  sample_cbd(r, 2 * kK, e2.value);
  for (auto& p : y.value) ntt(p);

  for (int i = 0; i < kK; ++i) {
    Poly u = dot_ntt(a_transposed[i], y.value);
    inverse_ntt(u);
    add_to(u, e1.value[i]);
    compress_poly<kDu>(u);
    encode<kDu>(u, ciphertext + i * (kN * kDu / 8));
  }

  decode<1>(m, mu.value);
  decompress_poly<1>(mu.value);
  v.value = dot_ntt(t, y.value);
  inverse_ntt(v.value);
  add_to(v.value, e2.value);
  add_to(v.value, mu.value);
  compress_poly<kDv>(v.value);
  encode<kDv>(v.value, ciphertext + kUBytes);
}

void pke_decrypt(const PolyVector& s, const std::uint8_t* ciphertext, std::uint8_t* m) {
  PolyVector u;
  for (int i = 0; i < kK; ++i) {
    decode<kDu>(ciphertext + i * (kN * kDu / 8), u[i]);
    decompress_poly<kDu>(u[i]);
    ntt(u[i]);
  }
  Poly v;
  decode<kDv>(ciphertext + kUBytes, v);
  decompress_poly<kDv>(v);

  Wiped<Poly> w, message;
  w.value = dot_ntt(s, u);
  inverse_ntt(w.value);
  message.value = v;
  subtract_from(message.value, w.value);
  compress_poly<1>(message.value);
  encode<1>(message.value, m);
}

// The encapsulation key's coefficients with the import check: none may be q or more.
bool decode_encapsulation_key(ByteView key, PolyVector& t) {
  if (key.size() != kMlKem768EncapsulationKeySize) return false;
  bool in_range = true;
  for (int i = 0; i < kK; ++i) {
    decode<12>(key.data() + i * kPolyBytes, t[i]);
    for (auto c : t[i]) in_range &= c < kQ;
  }
  return in_range;
}

// ML-KEM.Encaps_internal on a decoded key: (K, r) = G(m || H(ek)), c = Encrypt(ek, m, r).
void encapsulate(const Matrix& a_transposed, const PolyVector& t, const Seed32& hash_of_key,
                 const std::uint8_t* m, std::uint8_t* shared_secret, std::uint8_t* ciphertext) {
  Wiped<std::array<std::uint8_t, 64>> g_input, k_r;
  std::copy(m, m + 32, g_input.value.begin());
  std::copy(hash_of_key.begin(), hash_of_key.end(), g_input.value.begin() + 32);
  k_r.value = sha3_512(g_input.value);
  Wiped<Seed32> r;
  std::copy(k_r.value.begin() + 32, k_r.value.end(), r.value.begin());
  pke_encrypt(a_transposed, t, m, r.value, ciphertext);
  std::copy(k_r.value.begin(), k_r.value.begin() + 32, shared_secret);
}

// 0xff when a and b are equal, else 0, in time that depends only on their length.
std::uint8_t equal_mask(ByteView a, ByteView b) {
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  std::uint32_t mask = (std::uint32_t{difference} - 1) >> 8;
#if defined(__GNUC__)
  // Keeps the optimiser from turning the selection below into a branch.
  __asm__("" : "+r"(mask));
#endif
  return static_cast<std::uint8_t>(mask);
}

}  // namespace

struct MlKem768PrivateKey::State {
  PolyVector s;  // the secret vector, in NTT form
  PolyVector t;
  Matrix a_transposed;
  std::array<std::uint8_t, kMlKem768EncapsulationKeySize> encapsulation_key;
  Seed32 hash_of_key;
  Seed32 z;  // the implicit-rejection seed
};

MlKem768PrivateKey::MlKem768PrivateKey() : state_(std::make_unique<State>()) {}

MlKem768PrivateKey::~MlKem768PrivateKey() {
  if (state_) secure_wipe(state_.get(), sizeof(State));
}

MlKem768PrivateKey::MlKem768PrivateKey(MlKem768PrivateKey&&) noexcept = default;
MlKem768PrivateKey& MlKem768PrivateKey::operator=(MlKem768PrivateKey&& other) noexcept {
  if (this != &other) {
    if (state_) secure_wipe(state_.get(), sizeof(State));
    state_ = std::move(other.state_);
  }
  return *this;
}

Result<MlKem768PrivateKey, PrimitiveError> MlKem768PrivateKey::generate(ByteView seed) {
  if (seed.size() != kMlKem768SeedSize) return unexpected(PrimitiveError::kInvalidInput);
  // (rho, sigma) = G(d || k)
  Wiped<std::array<std::uint8_t, 33>> g_input;
  std::copy(seed.begin(), seed.begin() + 32, g_input.value.begin());
  g_input.value[32] = kK;
  Wiped<std::array<std::uint8_t, 64>> rho_sigma;
  rho_sigma.value = sha3_512(g_input.value);
  Wiped<Seed32> sigma;
  std::copy(rho_sigma.value.begin() + 32, rho_sigma.value.end(), sigma.value.begin());

  MlKem768PrivateKey key;
  State& state = *key.state_;
  pke_generate(rho_sigma.value.data(), sigma.value, state.s, state.t, state.a_transposed);
  encode_vector(state.t, state.encapsulation_key.data());
  std::copy(rho_sigma.value.begin(), rho_sigma.value.begin() + 32,
            state.encapsulation_key.begin() + kVectorBytes);
  state.hash_of_key = sha3_256(state.encapsulation_key);
  std::copy(seed.begin() + 32, seed.end(), state.z.begin());
  return key;
}

ByteView MlKem768PrivateKey::encapsulation_key() const { return state_->encapsulation_key; }

SecretBytes MlKem768PrivateKey::decapsulation_key() const {
  SecretBytes out(kVectorBytes);
  encode_vector(state_->s, out.data());
  out.append(state_->encapsulation_key);
  out.append(state_->hash_of_key);
  out.append(state_->z);
  return out;
}

Result<SecretBytes, PrimitiveError> MlKem768PrivateKey::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != kMlKem768CiphertextSize) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  const State& state = *state_;
  Wiped<Seed32> m;
  pke_decrypt(state.s, ciphertext.data(), m.value.data());

  // The rejection secret J(z || c) is computed every time, so that timing does not tell
  // whether the ciphertext was accepted.
  SecretBytes z_c(state.z);
  z_c.append(ciphertext);
  Wiped<Seed32> rejection;
  shake256(z_c.span(), rejection.value);

  Wiped<Seed32> accepted;
  std::array<std::uint8_t, kMlKem768CiphertextSize> reencrypted;
  encapsulate(state.a_transposed, state.t, state.hash_of_key, m.value.data(), accepted.value.data(),
              reencrypted.data());

  std::uint8_t keep = equal_mask(ciphertext, reencrypted);
  SecretBytes shared(kMlKem768SharedSecretSize);
  for (std::size_t i = 0; i < shared.size(); ++i) {
    shared[i] =
        static_cast<std::uint8_t>((accepted.value[i] & keep) | (rejection.value[i] & ~keep));
  }
  secure_wipe(reencrypted.data(), reencrypted.size());
  return shared;
}

bool mlkem768_encapsulation_key_valid(ByteView encapsulation_key) {
  PolyVector t;
  return decode_encapsulation_key(encapsulation_key, t);
}

Result<MlKem768Encapsulation, PrimitiveError> mlkem768_encapsulate(ByteView encapsulation_key,
                                                                   ByteView message) {
  PolyVector t;
  if (message.size() != kMlKem768MessageSize || !decode_encapsulation_key(encapsulation_key, t)) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  Matrix a_transposed;
  expand_matrix(encapsulation_key.data() + kVectorBytes, true, a_transposed);
  Seed32 hash_of_key = sha3_256(encapsulation_key);
  MlKem768Encapsulation result{Bytes(kMlKem768CiphertextSize),
                               SecretBytes(kMlKem768SharedSecretSize)};
  encapsulate(a_transposed, t, hash_of_key, message.data(), result.shared_secret.data(),
              result.ciphertext.data());
  return result;
}

}  // namespace quillbox::crypto
