// Text and names for the XML 1.0 documents the suite writes, in UTF-8.
#pragma once

#include <string>

// text as XML character data: well-formed UTF-8 of characters XML allows. Bytes that are not UTF-8
// are taken as Windows-1252 text (the 8-bit names of the platform's file system); characters XML does
// not allow (control characters, unassigned Windows-1252 bytes) are left out. Not escaped.
std::string XmlCharacters(const std::string& text);
// text with the markup characters &, < and > escaped, for documents written as text.
std::string XmlEscaped(const std::string& text);
// Whether name is an XML name without a colon, in UTF-8.
bool IsXmlLocalName(const std::string& name);
