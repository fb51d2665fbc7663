/*
 * Prints the list given to the constructor, choosing between the status document and plain text by
 * Reporter::xmlOutput only when put() runs.
 */
#include "installer/driver/InstallationTypesReporter.h"

#include <ostream>

#include <tinyxml.h>

#include "common/base/error.h"

InstallationTypesReporter::InstallationTypesReporter(const list_t* types) : Reporter(STATUS_OK, ""), types_(types) {}

InstallationTypesReporter::~InstallationTypesReporter() = default;

std::ostream& InstallationTypesReporter::put(std::ostream& os) const {
    // Checked before anything is written, so a refused request leaves no partial output in the
    // stream.
    if (types_->empty())
        throw error::refusedRequest()
            << "Installation types may be shown only for not yet installed products.\n";
    if (Reporter::xmlOutput) {
        TiXmlElement products("products");
        for (const Product& p : *types_) {
            TiXmlElement product("product");
            product.SetAttribute("id", p.id);
            product.SetAttribute("name", p.name);
            TiXmlElement types("installation_types");
            for (const Type& t : p.types) {
                TiXmlElement type("type");
                type.SetAttribute("name", t.name);
                type.SetAttribute("description", t.description);
                types.InsertEndChild(type);
            }
            // TinyXML's InsertEndChild stores a copy, so each element gets its attributes and
            // children before it goes into its parent; later changes to the local element would
            // not reach the document.
            product.InsertEndChild(types);
            products.InsertEndChild(product);
        }
        return putXml(os, &products);
    }
    for (const Product& p : *types_) {
        os << "Installation types for " << p.name << ":\n";
        for (const Type& t : p.types) os << "    " << t.name << " - " << t.description << '\n';
    }
    return os;
}
