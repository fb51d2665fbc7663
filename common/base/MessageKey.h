#pragma once
// A declared message key. The constants live in the generated
// "messages/keys.h" (namespace msgkey), one per key of the English tables, so
// msg(msgkey::err_not_root) compiles and a misspelt key does not. Keys that
// are worked out at run time go through Messages::getMessage instead.
struct MessageKey {
    const char* name;
};
