// The doctor's languages: every table says every sentence once, and with
// the same conversions, in the same order, as English, so that the doctor
// can print any sentence in any language with the same arguments.
#include "doctor/sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The conversions of a printf format, "%%" left out: "%s %02lld" gives
// {"s", "02lld"}.
std::vector<std::string> conversions(const char* format) {
  std::vector<std::string> out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    std::string conversion;
    while (*++p != '\0' && std::string("diouxXeEfgcspzl0123456789.-+ #").find(*p) != std::string::npos) {
      conversion += *p;
      if (std::string("diouxXeEfgcsp").find(*p) != std::string::npos) break;
    }
    out.push_back(conversion);
    if (*p == '\0') break;
  }
  return out;
}

}  // namespace

TEST(DoctorLanguages, EveryTableHasEverySentenceOnceWithEnglishsConversions) {
  for (const Language* language : LANGUAGES) {
    SCOPED_TRACE(language->code);
    std::vector<int> seen(SENTENCE_COUNT, 0);
    for (size_t i = 0; i < language->count; ++i) {
      const Sentence& sentence_in = language->sentences[i];
      const auto name = static_cast<size_t>(sentence_in.name);
      ASSERT_LT(name, SENTENCE_COUNT);
      seen[name]++;
      EXPECT_NE(std::string(sentence_in.text), "") << "sentence " << name;
      EXPECT_EQ(conversions(sentence_in.text), conversions(sentence(ENGLISH, sentence_in.name)))
          << "sentence " << name << ": " << sentence_in.text;
    }
    for (size_t name = 0; name < SENTENCE_COUNT; ++name) EXPECT_EQ(seen[name], 1) << "sentence " << name;
  }
}

TEST(DoctorLanguages, ALanguageIsFoundByItsCodeOrItsLocalesName) {
  struct Case {
    const char* code;
    const Language* expected;
  } cases[] = {
      {"pl", &POLISH},      {"pl_PL.UTF-8", &POLISH},  {"pl_PL", &POLISH},
      {"pl-PL", &POLISH},   {"en_GB.UTF-8", &ENGLISH}, {"en", &ENGLISH},
      {"C.UTF-8", nullptr}, {"POSIX", nullptr},        {"", nullptr},
      {"plx", nullptr},     {"de_DE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(language_of(c.code), c.expected);
  }
}

// Polish counts 1 znak, 2 to 4 znaki (but 12 to 14 znaków), 5 znaków.
TEST(DoctorLanguages, PluralForms) {
  struct Case {
    unsigned long long n;
    PluralForm english, polish;
  } cases[] = {
      {1, PluralForm::ONE, PluralForm::ONE},     {2, PluralForm::MANY, PluralForm::FEW},
      {4, PluralForm::MANY, PluralForm::FEW},    {5, PluralForm::MANY, PluralForm::MANY},
      {12, PluralForm::MANY, PluralForm::MANY},  {22, PluralForm::MANY, PluralForm::FEW},
      {112, PluralForm::MANY, PluralForm::MANY}, {0, PluralForm::MANY, PluralForm::MANY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(ENGLISH.plural(c.n), c.english);
    EXPECT_EQ(POLISH.plural(c.n), c.polish);
  }
}
