#include "Values/Digest.h"

#include <openssl/evp.h>

#include <new>

namespace quix {

namespace {

// Fetched once: OpenSSL 3 would otherwise look the algorithm up again for
// every digest, which costs more than hashing a short key. It lives as long
// as the process.
const EVP_MD* sha256Algorithm()
{
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!algorithm)
        throw std::bad_alloc();
    return algorithm;
}

// SHA-256 in the default provider fails only when it cannot allocate.
void require(int status)
{
    if (status != 1)
        throw std::bad_alloc();
}

std::string hexOf(const unsigned char* digest, unsigned length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256Algorithm(), nullptr));
    return hexOf(digest, length);
}

void StreamingSHA256::Free::operator()(evp_md_ctx_st* state) const noexcept
{
    EVP_MD_CTX_free(state);
}

StreamingSHA256::StreamingSHA256()
    : state_(EVP_MD_CTX_new())
{
    if (!state_)
        throw std::bad_alloc();
    require(EVP_DigestInit_ex(state_.get(), sha256Algorithm(), nullptr));
}

StreamingSHA256::~StreamingSHA256() = default;

StreamingSHA256::StreamingSHA256(const StreamingSHA256& other)
    : state_(EVP_MD_CTX_new())
{
    if (!state_)
        throw std::bad_alloc();
    require(EVP_MD_CTX_copy_ex(state_.get(), other.state_.get()));
}

StreamingSHA256& StreamingSHA256::operator=(const StreamingSHA256& other)
{
    if (this != &other) {
        StreamingSHA256 copy(other);
        state_ = std::move(copy.state_);
    }
    return *this;
}

StreamingSHA256::StreamingSHA256(StreamingSHA256&& other) noexcept = default;
StreamingSHA256& StreamingSHA256::operator=(StreamingSHA256&& other) noexcept = default;

void StreamingSHA256::update(std::string_view bytes)
{
    require(EVP_DigestUpdate(state_.get(), bytes.data(), bytes.size()));
}

std::string StreamingSHA256::hexDigest() const
{
    // Finishing consumes a state, so finish a copy and keep the running one.
    StreamingSHA256 finishing(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    require(EVP_DigestFinal_ex(finishing.state_.get(), digest, &length));
    return hexOf(digest, length);
}

std::string lengthPrefixed(std::string_view a, std::string_view b)
{
    std::string key = std::to_string(a.size());
    key.reserve(key.size() + 1 + a.size() + b.size());
    key.push_back(':');
    key.append(a);
    key.append(b);
    return key;
}

} // namespace quix
