#pragma once
// The product icons: "/get_enabled_product_icon" and
// "/get_disabled_product_icon" with the query variable prod_id. An image
// request always gets a PNG: the catalog's icon through the backend, or the
// built-in default icon of that form.
#include <string>

struct handler_arg;

void handleEnabledProductIcon(handler_arg* arg);
void handleDisabledProductIcon(handler_arg* arg);

// RFC 4648's standard alphabet; anything else (line breaks included) is
// skipped, decoding stops at the first "=", a last group of three
// characters gives two bytes, of two one byte, a single one nothing.
std::string base64Decode(const std::string& text);

// Forgets the icons kept from earlier requests: the source of the catalog
// has changed (and tests).
void clearProductIconCache();
