#pragma once

#include <QString>
#include <span>

// Which accounts a key applies to: the program reads it, the set-up shows and writes it, and
// --print prints it only for those. Each is narrower than the one before it, but for the first
// three.
enum class Applies {
    Always,
    Sendmail, // transport=sendmail
    Maildir,  // transport=maildir
    Server,   // transport=smtp or graph: a server to reach and a login for it
    Smtp,     // transport=smtp
    OAuth,    // a server, with auth=oauth2
    SignIn,   // auth=oauth2 without password_command: Sekora signs in itself
    SignInMicrosoft,
    SignInCustom,
};

// What decides which keys apply: the account's transport, login, provider and whether a command
// prints its token, as the reader has read them (the words' positions among the keys' choices).
struct AccountShape {
    int transport = 0; // smtp, sendmail, maildir, graph
    int auth = 0;      // none, password, oauth2
    int provider = 0;  // microsoft, google, custom
    bool helper = false;
};

// One key of sekora.conf, defined once for the program's reader, the set-up, --print and the
// documentation: where it lives, which accounts it applies to, what a missing or empty value
// means, which values the program takes, and what to say when it refuses one.
struct ConfigKey {
    const char* group;
    const char* name;
    Applies applies;
    // What a missing or empty value reads as; "" for nothing.
    const char* fallback;
    // The only words taken, "smtp|sendmail|maildir", as written (lower case); nullptr when the
    // value is free text.
    const char* choices;
    // For free text: whether a value other than the empty one is taken; nullptr takes any.
    bool (*accepts)(const QString& value);
    // The set-up's field that shows the key; nullptr for a key it does not show.
    const char* field;
    // What the key takes, for the stderr line, --print and the manual page.
    const char* english;
    // The same as the set-up says it under the field, in plain Japanese: what to do.
    const char* japanese;
};

// Every key, in the order the manual describes them.
std::span<const ConfigKey> configKeys();

// The key of that name; a name the table lacks is a programming error and aborts.
const ConfigKey& configKey(const char* name);

// Whether the key applies to an account of that shape.
bool keyApplies(const ConfigKey& key, const AccountShape& shape);

// Whether the program takes `text` (as read, trimmed) for the key. An empty text stands for the
// fallback and is taken; whether a key may be left empty depends on the others and is the
// reader's to say.
bool keyAccepts(const ConfigKey& key, const QString& text);

// The position of `text` among the key's choices (the fallback for an empty text), or -1.
int choiceIndex(const ConfigKey& key, const QString& text);

// A key the program refuses, as the reader found it.
struct KeyProblem {
    const ConfigKey* key;
    QString value;  // as read
    QString reason; // empty: the key's own text; else why it could not be read at all

    // "FILE [group] name: 'value' refused; takes …", for standard error and --print, of a
    // bounded length; a value that may hold a password is not shown at all.
    QString line(const QString& file) const;
};

// Whether a value of `key` may carry a password: the proxy's URL, the password command's words,
// or any URL with a login in it. Such a value is never shown.
bool mayHoldSecret(const ConfigKey& key, const QString& value);
