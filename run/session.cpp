/*
 * Defines the one zero-started session object all modules share.
 */
#include "run/session.h"

UpdateSession session;
