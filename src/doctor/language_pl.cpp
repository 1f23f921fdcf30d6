// What the doctor says in Polish, for the community's players.
#include "doctor/sentences.h"

namespace {

// 1 znak, 2 do 4 znaki (but 12 to 14 znaków), 5 znaków.
PluralForm polish_plural(unsigned long long n) {
  // Only exactly 1 is ONE. 21, 31 and 101 fall through and end as MANY ("21 znaków"), because
  // their last digit 1 is not in 2 to 4. A count of 0 also ends as MANY.
  if (n == 1) return PluralForm::ONE;
  // units is the last digit and tens the last two. For 22, units is 2 and tens is 22. For 112,
  // units is 2 and tens is 12.
  const unsigned long long units = n % 10, tens = n % 100;
  // FEW needs a last digit of 2 to 4 and last two digits outside 12 to 14. So 22 gives "22 znaki"
  // (FEW). 12, and also 112, give "znaków" (MANY), and so does 5. The choice picks among the three
  // TEXT_LENGTH_ entries.
  return units >= 2 && units <= 4 && (tens < 12 || tens > 14) ? PluralForm::FEW : PluralForm::MANY;
}

// Gives each Say key a Polish format with the same conversions as the English entry for that key,
// in the same order. The caller passes the same arguments whichever language is chosen, so a
// reordered or dropped conversion would misread them. The strings are UTF-8 in the source. Letters
// such as ó, ł and ą take two bytes each, so the LABEL_ entries are each 10 characters wide but
// not 10 bytes. Adjacent literals join into one string, so a literal that ends mid-sentence does
// not break the line; only "\n" does.
const Sentence SENTENCES[] = {
    {Say::USAGE,
     "użycie: brellvik-presence-doctor [<id-klienta> [<plik-stanu>]] [--hold <sekundy>] [--game <pid>]\n"
     "                                 [--language <kod>]\n"
     "Bez identyfikatora klienta opisuje każdego agenta, który teraz dla ciebie działa.\n"},
    {Say::AGENT_REPORT, "\nAgent %d z %d\n"},
    {Say::STEP_AGENT, "0. Agent\n"},
    {Say::AGENT_RUNS, "   Działa (proces %u) dla gry %s (proces %u).\n"},
    {Say::AGENT_RUNS_FOR_WINE,
     "   Działa (proces %u) dla gry uruchomionej w Wine, dopóki agent dla Windows, który go uruchomił,\n"
     "   trzyma plik blokady %s.\n"},
    {Say::AGENT_UNREADABLE, "   Agent działa (proces %u), ale nie da się odczytać jego wiersza poleceń.\n"},
    {Say::AGENT_COMMAND_LINE_CUT,
     "   Jego wiersz poleceń jest za długi, by odczytać go w całości: dalej brana jest część, którą dało\n"
     "   się odczytać.\n"},
    {Say::AGENT_SEEN_FROM_ITS_SIDE,
     "   Działa we własnym widoku plików i procesów (w piaskownicy launchera albo w kontenerze): wszystko\n"
     "   poniżej jest sprawdzane z jego strony, tak jak on to widzi.\n"},
    {Say::AGENT_RUNS_IN_ITS_VIEW,
     "   Działa (proces %u) dla gry %s (proces %u w jego własnym widoku, %u tutaj).\n"},
    {Say::AGENT_GAME_NOT_SEEN,
     "   Działa (proces %u) dla gry, której jego własny widok nadaje numer %u, a której stąd nie da się\n"
     "   znaleźć: tego, czy agent może na nią czekać, nie da się sprawdzić z zewnątrz.\n"},
    {Say::AGENT_VIEW_REFUSED,
     "   Działa (proces %u) we własnej piaskownicy lub kontenerze, do których ten doktor nie może stąd\n"
     "   zajrzeć, więc nie wie, co widzi agent. Uruchom doktora w środku: doktora obok agenta, %s,\n"
     "   uruchomionego od wewnątrz (dla Flatpaka launchera: flatpak run --command=<ta ścieżka>\n"
     "   <identyfikator aplikacji launchera>; flatpak ps pokazuje identyfikatory aplikacji).\n"},
    {Say::AGENT_UNDER_WINE,
     "   Windowsowy agent gry działa pod Wine (proces %u). Program dla Windows nie sięga do Discorda na\n"
     "   Linuksie: agent przekazuje Discorda linuksowemu agentowi obok siebie, a dla niego żaden linuksowy\n"
     "   agent nie działa.\n"},
    {Say::LINUX_AGENT_PLACE_UNKNOWN,
     "   Nie da się ustalić, gdzie powinien leżeć linuksowy agent, ze ścieżki windowsowego agenta, %s.\n"},
    {Say::LINUX_AGENT_MISSING,
     "   Brakuje linuksowego agenta: powinien leżeć w %s\n"
     "   (brellvik-presence z archiwum wydania, obok brellvik-presence.exe; powinien go tam umieścić\n"
     "   instalator gry). Bez niego nic nie dociera do Discorda na Linuksie.\n"},
    {Say::LINUX_AGENT_THERE,
     "   Linuksowy agent jest na swoim miejscu: %s\n"
     "   Windowsowy agent uruchamia go, gdy szuka Discorda i nie znajduje żadnego w samym Wine: "
     "najwcześniej\n"
     "   minutę po poprzednim uruchomieniu, a po takim, które zakończyło się w ciągu kilku sekund, nawet\n"
     "   do godziny później. Uruchom grę ponownie, by wystartował od razu. Dalej: to, co on zastanie.\n"},
    {Say::GAME_UNDER_WINE,
     "   Gra działa pod Wine: jej windowsowego procesu %u nie da się sprawdzić z Linuksa.\n"},
    {Say::AGENT_NONE, "   Agent nie działa, więc nic nie trafia do Discorda. Co sprawdzić, po kolei:\n"},
    {Say::AGENT_NONE_GAME,
     "   1. Czy gra działa? Uruchom ją, a gdy będziesz już w grze, uruchom tego doktora ponownie.\n"},
    {Say::AGENT_NONE_PROGRAM_MISSING,
     "   2. Brakuje agenta: %s\n"
     "      Gra trzyma go tam, obok tego doktora. Mógł go przenieść do kwarantanny program antywirusowy:\n"
     "      przywróć go z kwarantanny i zezwól na niego, a potem uruchom grę ponownie.\n"},
    {Say::AGENT_NONE_PROGRAM_THERE, "   2. Agent jest na swoim miejscu: %s\n"},
    {Say::AGENT_NONE_NOT_STARTED,
     "   3. Gra go nie uruchomiła: wyślij ten raport do pomocy technicznej gry.\n"},
    {Say::AGENTS_LEFT_OUT, "\n(agentów pominiętych w tym raporcie: %d)\n"},
    {Say::STEP_GAME, "0. Gra\n"},
    {Say::GAME_WAITABLE, "   Gra: agent może czekać na proces %u.\n"},
    {Say::GAME_NOT_WAITABLE,
     "   Gra: agent nie może czekać na proces %u (nie ma takiego procesu albo brak dostępu), więc od razu\n"
     "   kończy pracę z kodem wyjścia 2. Czy to na pewno pid gry? W Windows program antycheatowy, który\n"
     "   chroni grę, może odebrać innym programom prawo czekania na nią; agent nie może wtedy działać "
     "obok.\n"},
    {Say::STEP_DISCORD, "1. Discord\n"},
    {Say::PROTON_CONTAINER,
     "   Proton uruchamia grę w kontenerze (Steam Linux Runtime), który widzi tylko te gniazda Discorda,\n"
     "   które istniały, gdy gra startowała. Dlatego: uruchom Discorda przed grą; po ponownym uruchomieniu\n"
     "   Discorda uruchom ponownie także grę; Discorda z Flatpaka widać przez dowiązanie\n"
     "   $XDG_RUNTIME_DIR/discord-ipc-0 -> app/com.discordapp.Discord/discord-ipc-0, które zaleca "
     "Flatpak.\n"},
    {Say::SANDBOX_FLATPAK,
     "   Agent działa w piaskownicy Flatpaka %s.\n"
     "   Sięga tylko do tych miejsc Discorda, które ta piaskownica wpuszcza. Wpuszczone gniazdo nie\n"
     "   odnawia się, gdy Discord startuje ponownie: po ponownym uruchomieniu Discorda uruchom ponownie\n"
     "   także launcher.\n"},
    {Say::AN_APP, "aplikacji, która nie mówi, jaka jest"},
    {Say::SANDBOX_LETS_IN, "   Wpuszcza %s.\n"},
    {Say::SANDBOX_LETS_IN_NONE, "   Nie wpuszcza żadnego z miejsc Discorda.\n"},
    {Say::SANDBOX_SNAP,
     "   Agent działa w Snapie %s, który nie ma jak dosięgnąć gniazda Discorda, i żadne ustawienie tego nie\n"
     "   zmieni. Zainstaluj launcher z pakietów swojej dystrybucji albo z Flathuba: oba dosięgną\n"
     "   Discorda.\n"},
    {Say::PLACE_NATIVE, "Discorda zainstalowanego z pakietu lub pobranego (jego gniazdo discord-ipc-0)"},
    {Say::PLACE_FLATPAK, "Flatpaka Discorda"},
    {Say::PLACE_VESKTOP, "Flatpaka Vesktopa"},
    {Say::FOLDER_EMPTY, "   %s: nie ma tu discord-ipc-N\n"},
    {Say::FOUND_NOTHING, "   %s: nic tu nie ma\n"},
    {Say::FOUND_DANGLING_LINK,
     "   %s: dowiązanie do %s, które prowadzi donikąd.\n"
     "   Zwykle to dowiązane tutaj gniazdo Discorda z Flatpaka, a ten Discord nie działa: jego gniazdo\n"
     "   istnieje tylko wtedy, gdy on działa. Uruchom tego Discorda albo usuń dowiązanie, jeśli używasz\n"
     "   innego. Niektóre wersje kontenera Steama dla gier z Protonem nie uruchamiają gry, dopóki takie\n"
     "   dowiązanie tu jest.\n"},
    {Say::FOUND_REFUSED,
     "   %s: gniazdo, które nie przyjmuje połączeń (zostawił je Discord, który się zamknął)\n"},
    {Say::FOUND_REFUSED_BOUND_INTO_CONTAINER,
     "   %s: gniazdo, które nie przyjmuje połączeń, dołączone do tego kontenera, gdy gra startowała:\n"
     "   Discorda uruchomiono ponownie po starcie gry, a gra wciąż widzi stare gniazdo;\n"
     "   uruchom grę ponownie\n"},
    {Say::FOUND_BUSY, "   %s: zajęte: wszystkie połączenia są w użyciu\n"},
    {Say::FOUND_ACCESS_DENIED_PIPE,
     "   %s: brak dostępu: Discord działa z innymi uprawnieniami niż ten program, np. jako administrator;\n"
     "   uruchamiaj oba w ten sam sposób\n"},
    {Say::FOUND_ACCESS_DENIED_SOCKET,
     "   %s: brak dostępu: gniazdo albo jego folder należy do innego użytkownika\n"},
    {Say::FOUND_OTHER_USER, "   %s: gniazdo innego użytkownika: agent nigdy z nim nie rozmawia\n"},
    {Say::FOUND_OTHER_SESSION,
     "   %s: potok obsługiwany w innej sesji Windows (Discord innego zalogowanego użytkownika): agent\n"
     "   nigdy z nim nie rozmawia\n"},
    {Say::FOUND_DISCORD, "   %s: Discord jest tutaj i przyjmuje połączenia\n"},
    {Say::FOUND_FAILED, "   %s: nie da się otworzyć\n"},
    {Say::FOLDERS_LEFT_OUT, "   (pominięte foldery, do których agent też nie zagląda: %d)\n"},
    {Say::NO_DISCORD,
     "   Nie znaleziono Discorda. Czy aplikacja Discord na komputer działa i jest zalogowana, na tym\n"
     "   komputerze i na tym koncie użytkownika? Discord w przeglądarce nie ma lokalnego połączenia,\n"
     "   do którego gra mogłaby dotrzeć.\n"},
    {Say::NO_DISCORD_IN_CONTAINER,
     "   Discord uruchomiony po grze zostaje poza jej kontenerem: uruchom grę ponownie.\n"},
    {Say::SANDBOX_TO_LET_IN,
     "   Aby wpuścić %s,\n   uruchom to polecenie, a potem uruchom ponownie launcher:\n      %s\n"},
    {Say::SANDBOX_TO_LET_IN_SOCKET,
     "   Aby wpuścić %s,\n   uruchom to polecenie, a potem uruchom ponownie launcher, gdy Discord już "
     "działa\n"
     "   (gniazdo zostaje wpuszczone takie, jakie jest przy starcie launchera):\n      %s\n"},
    {Say::SANDBOX_NO_APP_ID,
     "   Piaskownica nie mówi, jaką jest aplikacją, więc nie podaję tu polecenia wpuszczającego Discorda:\n"
     "   polecenie bez identyfikatora aplikacji launchera zmieniłoby uprawnienia wszystkich aplikacji.\n"
     "   flatpak ps pokazuje identyfikatory działających aplikacji.\n"},
    {Say::WINE_ASKS_LINUX_DOCTOR,
     "   Nie ma tu potoku Discorda. To Wine na Linuksie: agent przekazuje wtedy Discorda linuksowemu\n"
     "   agentowi obok siebie, który szuka Discorda po stronie Linuksa. Linuksowy doktor też tam "
     "zagląda:\n\n"},
    {Say::LINUX_DOCTOR_MISSING,
     "   Brakuje linuksowego doktora: jego miejsce to %s\n"
     "   (brellvik-presence-doctor z archiwum wydania, obok tego programu). Linuksowy agent\n"
     "   brellvik-presence powinien tak samo leżeć obok brellvik-presence.exe: bez niego nic nie dotrze\n"
     "   do Discorda po stronie Linuksa.\n"},
    {Say::LINUX_DOCTOR_FAILED,
     "   Nie udało się uruchomić linuksowego doktora %s albo zakończył się bez wyniku.\n"},
    {Say::STEP_HANDSHAKE, "2. Powitanie jako aplikacja %s\n"},
    {Say::HANDSHAKE_BROKE, "   Discord nie przyjął powitania: połączenie od razu się zerwało.\n"},
    {Say::READY_SIGNED_IN, "   READY: Discord odpowiada, zalogowany jako %s\n"},
    {Say::READY_SIGNED_IN_SHOWN_AS, "   READY: Discord odpowiada, zalogowany jako %s (widoczny jako %s)\n"},
    {Say::READY_NO_NAME, "   READY: Discord odpowiada.\n"},
    {Say::CLOSED_BY_DISCORD, "   Discord zamknął połączenie: CLOSE %s %s\n"},
    {Say::CLIENT_ID_UNKNOWN,
     "   Discord nie zna tego identyfikatora klienta: sprawdź identyfikator aplikacji w portalu\n"
     "   deweloperskim Discorda\n"},
    {Say::HUNG_UP, "   Discord rozłączył się bez odpowiedzi.\n"},
    {Say::NO_READY,
     "   Brak READY w ciągu %u s: Discord jest, ale nie odpowiada (może jeszcze się uruchamia).\n"},
    {Say::STEP_STATUS_FILE, "3. Plik stanu %s\n"},
    {Say::STATUS_FILE_FROM_WORKING_FOLDER, "   (ścieżka od folderu roboczego agenta, %s)\n"},
    {Say::STATUS_FILE_UNREADABLE,
     "   Nie da się go otworzyć (nie istnieje albo brak dostępu): agent pokazuje \"%s\" i \"%s\" od chwili,\n"
     "   w której wystartował. Czy gra zapisuje plik pod tą ścieżką i czy w ogóle go zapisuje?\n"},
    {Say::LINE_SPILLS,
     "   wiersz %u ma razem z końcem wiersza ponad 254 bajty: to, co się nie mieści, przechodzi do\n"
     "   następnego wiersza, a kolejne wiersze przesuwają się w dół\n"},
    {Say::LABEL_DETAILS, "szczegóły "},
    {Say::LABEL_STATE, "stan      "},
    {Say::LABEL_START, "początek  "},
    {Say::TEXT_EMPTY, ": pusty, więc Discord pokazuje \"%s\"\n"},
    {Say::TEXT_ONLY_A_CUT_CHARACTER, ": tylko urwany znak, więc Discord pokazuje \"%s\"\n"},
    {Say::TEXT_LENGTH_ONE, ": %zu znak"},
    {Say::TEXT_LENGTH_FEW, ": %zu znaki"},
    {Say::TEXT_LENGTH_MANY, ": %zu znaków"},
    {Say::TEXT_NOT_UTF8,
     "; od bajtu %zu są bajty, które nie są UTF-8 (Discord pokazuje je jako \xEF\xBF\xBD)"},
    {Say::TEXT_CUT, "; Discord przyjmuje najwyżej %zu, więc tekst zostaje obcięty do %s"},
    {Say::TEXT_SPACE_ADDED, "; Discord wymaga co najmniej 2, więc zostaje dodana spacja"},
    {Say::TEXT_CUT_CHARACTER_DROPPED, "; kończy się urwanym znakiem, który zostaje pominięty"},
    {Say::TEXT_AS_IS, ", pokazany bez zmian"},
    {Say::START_NONE, ": brak, więc agent używa chwili, w której wystartował\n"},
    {Say::START_NOT_A_NUMBER, ": to nie liczba (albo 0), więc agent używa chwili, w której wystartował\n"},
    {Say::START_IN_THE_FUTURE, ": %lld s w przyszłości; do tej chwili Discord nie pokazuje czasu\n"},
    {Say::START_ELAPSED, ": Discord pokazuje, że upłynęło %lld:%02lld:%02lld\n"},
    {Say::STEP_ACTIVITY, "4. Aktywność\n"},
    {Say::ACTIVITY_SENT, "   wysłano: %s\n"},
    {Say::ACTIVITY_CONNECTION_CLOSED, "   Discord zamknął połączenie, zanim przyjął aktywność.\n"},
    {Say::ACTIVITY_TAKEN, "   Discord ją przyjął: twój profil Discorda teraz ją pokazuje.\n"},
    {Say::BUTTONS_HIDDEN_FROM_YOU,
     "   Discord nigdy nie pokazuje przycisków aktywności w twoim własnym profilu, tylko innym. Żeby je\n"
     "   zobaczyć, obejrzyj swój profil z konta znajomego albo ze swojego drugiego konta.\n"},
    {Say::PROFILE_SHOWS_NOTHING,
     "   Jeśli twój profil nic nie pokazuje: włącz udostępnianie wykrytych aktywności innym (Ustawienia\n"
     "   użytkownika > Prywatność aktywności). Jeśli nie widać obrazka: klucz obrazka \"%s\" musi być "
     "wgrany\n"
     "   do grafik Rich Presence aplikacji w portalu deweloperskim Discorda.\n"},
    {Say::ACTIVITY_REFUSED, "   Discord ją odrzucił: ERROR %s %s\n"},
    {Say::ACTIVITY_REFUSED_ADVICE,
     "   Discord nic nie pokazuje z aktywności, którą odrzuca. Jego komunikat wskazuje pole; teksty\n"
     "   pochodzą z pliku stanu, a reszta z kompilacji agenta (src/activity/texts.h i adresy przycisków).\n"},
    {Say::ACTIVITY_NO_ANSWER, "   Brak odpowiedzi w ciągu %u s.\n"},
    {Say::STEP_HOLD,
     "5. Aktywność zostaje pokazana przez %u s: zajrzyj teraz do swojego profilu Discorda.\n"},
    {Say::HOLD_CONNECTION_CLOSED, "   W międzyczasie Discord zamknął połączenie.\n"},
    {Say::HOLD_DONE, "   Połączenie zamknięte: Discord usuwa aktywność.\n"},
    {Say::REPORT_SAVED,
     "\nTen raport zapisano w %s\n"
     "Wyślij ten plik do pomocy technicznej gry, gdy prosisz o pomoc.\n"},
    {Say::REPORT_NOT_SAVED, "\nNie udało się zapisać tego raportu jako %s.\n"},
    {Say::PRESS_ENTER_TO_CLOSE, "\nNaciśnij Enter, aby zamknąć.\n"},
    {Say::PRESS_ENTER_OR_COPY,
     "\nNaciśnij Enter, aby zamknąć, albo C, aby skopiować ten raport do schowka.\n"},
    {Say::REPORT_COPIED, "Raport jest w schowku: wklej go do wiadomości do pomocy technicznej.\n"},
    {Say::REPORT_NOT_COPIED, "Nie udało się skopiować raportu do schowka.\n"},
};

}  // namespace

// The entry count comes from sizeof at compile time, like the English one. Sentences are chosen
// with polish_plural, which, unlike English, can pick FEW.
const Language POLISH = {"pl", SENTENCES, sizeof SENTENCES / sizeof SENTENCES[0], polish_plural};
