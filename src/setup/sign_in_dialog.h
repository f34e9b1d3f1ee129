#pragma once

#include "mail/roads/transport.h"
#include "mail/signon/prompts.h"

class QWidget;

// Signs in at the OAuth 2.0 provider in the user's own browser, over `parent`: the browser opens
// at the provider's page, and a small modal window says so and waits until the provider sends
// the browser back; キャンセル ends the wait. The tokens are handed to the caller only.
OAuthOutcome signInWithBrowser(QWidget* parent, const SignInRequest& request);

// What a sign-in that did not succeed means, in plain Japanese, with the provider's own words.
QString signInFailureText(const OAuthOutcome& outcome);
