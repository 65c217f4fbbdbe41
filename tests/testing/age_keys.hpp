// The fixture key pairs of tests/fixtures/age/identities.txt and recipients.txt.
#pragma once

#include <string_view>

namespace quillbox::test {

inline constexpr std::string_view kAgeIdentity =
    "AGE-SECRET-KEY-16QMZCAMECWS7M424XA5QQSWJVC23JUUC694A454HWFUNQM5QCSCQYYEVPC";
inline constexpr std::string_view kAgeRecipient =
    "age1neyawpqn5q6tqf5ufvmda7hzw9q4wjc36clf7ag9z28744xs0amszwz9ag";
inline constexpr std::string_view kAgeSecondIdentity =
    "AGE-SECRET-KEY-1VHTXSJN6KNMFK373DEZ0MQAVT3Y4DHJ4F5EKSGQWVREPXPSK78MSQ9EHZL";
inline constexpr std::string_view kAgeSecondRecipient =
    "age1hqu3y9ux8de72djx92zwsw5xqfz9dehfefn34w7kpcdgdq0p3afsuu8x0v";

}  // namespace quillbox::test
