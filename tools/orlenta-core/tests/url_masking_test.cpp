/*
 * Tests mask_api_key, which replaces each api_key parameter value in a URL with three asterisks
 * and leaves the rest unchanged. The one-argument form finds values by parameter alone; the
 * two-argument form also takes the key itself and, when the URL ends with that key right after
 * "api_key=", hides all of it, whatever separators it holds.
 */
#include "orlenta_core/url_masking.hpp"

#include <gtest/gtest.h>

namespace orlenta::core {
namespace {

TEST(UrlMasking, ReplacesOnlyTheApiKeyValue) {
  // The name must be exactly api_key in lower case; a value ends at & or #, but a ? stays inside
  // it; parameters after a # are masked too; an empty value still becomes ***; a name with no = is
  // left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"ws://host:8080/api/ws/alerts", "ws://host:8080/api/ws/alerts"},
      {"ws://host/api/ws/alerts?api_key=s3cret", "ws://host/api/ws/alerts?api_key=***"},
      {"wss://h/p?a=1&api_key=k&b=2", "wss://h/p?a=1&api_key=***&b=2"},
      {"wss://h/p?api_key=a&b=c d&x=y", "wss://h/p?api_key=***&b=c d&x=y"},
      {"ws://h/p?api_key=&x=1", "ws://h/p?api_key=***&x=1"},
      {"ws://h/p?api_key=one&api_key=two", "ws://h/p?api_key=***&api_key=***"},
      {"ws://h/p?my_api_key=v&API_KEY=w", "ws://h/p?my_api_key=v&API_KEY=w"},
      {"ws://h/p?api_key=k#api_key=frag", "ws://h/p?api_key=***#api_key=***"},
      {"ws://h/p?q=1#frag&api_key=k", "ws://h/p?q=1#frag&api_key=***"},
      {"ws://h/p#frag?api_key=k", "ws://h/p#frag?api_key=***"},
      {"ws://h/p?api_key=k?x&y=1", "ws://h/p?api_key=***&y=1"},
      {"ws://h/p#frag", "ws://h/p#frag"},
      {"ws://h/p?api_key", "ws://h/p?api_key"},
      {"ws://h/p?", "ws://h/p?"},
      {"", ""},
  };
  // On failure the unmasked URL is printed.
  for (const auto& [url, masked] : cases)
    EXPECT_EQ(mask_api_key(url), masked) << url;
}

TEST(UrlMasking, HidesAnAppendedKeyWholeWhateverItHolds) {
  // Only an api_key= directly followed by the given key at the end of the URL is masked whole;
  // otherwise, as with an empty or non-matching key, the result equals the one-argument form, and
  // a URL holding the key without api_key= before it stays unchanged.
  const struct {
    const char* url;
    const char* key;
    const char* masked;
  } cases[] = {
      {"ws://h/p?api_key=k", "k", "ws://h/p?api_key=***"},
      {"ws://h/p?api_key=ab&tail", "ab&tail", "ws://h/p?api_key=***"},
      {"ws://h/p?api_key=ab#tail", "ab#tail", "ws://h/p?api_key=***"},
      {"ws://h/p?q=1#frag&api_key=a&b= c", "a&b= c", "ws://h/p?q=1#frag&api_key=***"},
      {"ws://h/p?api_key=old&x=1&api_key=new", "new", "ws://h/p?api_key=***&x=1&api_key=***"},
      {"ws://h/p#api_key=in?api_key=k", "k", "ws://h/p#api_key=***?api_key=***"},
      // Not the appended form: masked by the parameters alone.
      {"ws://h/p?api_key=ab&tail", "other", "ws://h/p?api_key=***&tail"},
      {"ws://h/p?api_key=ab&tail", "", "ws://h/p?api_key=***&tail"},
      {"ws://h/pkey", "key", "ws://h/pkey"},
  };
  // The URL is printed on failure to identify the case.
  for (const auto& c : cases)
    EXPECT_EQ(mask_api_key(c.url, c.key), c.masked) << c.url;
}

}  // namespace
}  // namespace orlenta::core
