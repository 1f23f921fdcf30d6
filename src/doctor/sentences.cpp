// Finding a language and its sentences.
#include "doctor/sentences.h"

#include <cstring>

const Language* language_of(const char* code) {
  // A locale's name starts with the language: pl, pl_PL, pl_PL.UTF-8, pl-PL.
  const size_t length = strcspn(code, "_.@-");
  for (const Language* language : LANGUAGES) {
    if (length == strlen(language->code) && strncmp(code, language->code, length) == 0) return language;
  }
  return nullptr;
}

const char* sentence(const Language& language, Say name) {
  for (size_t i = 0; i < language.count; ++i) {
    if (language.sentences[i].name == name) return language.sentences[i].text;
  }
  return &language == &ENGLISH ? "" : sentence(ENGLISH, name);
}
