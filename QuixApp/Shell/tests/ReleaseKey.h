#pragma once

// A release key made for a test, and update feeds signed with it, as the
// release process signs them.

#include "Values/Base64.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quix::app::shell::test {

struct ReleaseKey {
    ReleaseKey()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
        EXPECT_EQ(EVP_PKEY_keygen(context, &made), 1);
        EVP_PKEY_CTX_free(context);
        key.reset(made);
    }

    std::string publicKeyBase64() const
    {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), raw, &length), 1);
        return base64Encoded(std::string_view(reinterpret_cast<const char*>(raw), length));
    }

    std::string sign(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EXPECT_EQ(EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                      message.size()),
            1);
        return std::string(reinterpret_cast<const char*>(signature), length);
    }

    // The feed document of `description`, signed with this key.
    std::string feed(std::string_view description) const
    {
        return "{\"feed\":\"" + base64Encoded(description) + "\",\"signature\":\"" + base64Encoded(sign(description)) + "\"}";
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key { nullptr, EVP_PKEY_free };
};

} // namespace quix::app::shell::test
