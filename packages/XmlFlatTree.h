#ifndef PACKAGES_XMLFLATTREE_H
#define PACKAGES_XMLFLATTREE_H

#include <cstdint>
#include <vector>

// One element of a repository list read in place, for the plain markup
// that makes up nearly all of such lists: names, attributes and texts stay
// in the given text (their ends overwritten with NULs), elements and
// attributes go into two flat arrays. Anything that would need more than
// that (entities, comments, CDATA, non-ASCII bytes, line feeds as "\r",
// a blank inside a condensed text, unquoted or repeated attributes, bad
// nesting) makes parse refuse: the caller then reads the element through
// TinyXML, which also words the errors. What parse accepts reads exactly
// as TinyXML reads it.
class XmlFlatTree {
public:
    struct Element {
        const char* name;
        // The first text child that is not all blanks; null when none.
        const char* text;
        uint32_t texts; // how many such text children
        uint32_t firstAttribute;
        uint32_t attributes;
        const Element* firstChild;
        const Element* nextSibling;
    };

    // text: the element's markup, NUL-terminated; keepWhiteSpace as for
    // TinyXML's condensing, which it otherwise follows.
    bool parse(std::vector<char>& text, bool keepWhiteSpace);
    const Element* root() const { return elements.empty() ? nullptr : &elements[0]; }
    // Null when there is none.
    static const Element* firstChild(const Element* parent, const char* name);
    static const Element* nextSibling(const Element* element, const char* name);
    const char* attribute(const Element* element, const char* name) const;

private:
    struct Attribute {
        const char* name;
        const char* value;
    };
    struct Open {
        uint32_t element;
        uint32_t lastChild;
    };

    std::vector<Element> elements;
    std::vector<Attribute> attributeList;
    std::vector<Open> open;
    std::vector<char*> ends; // where NULs go once the parse succeeded
    // Element links as indexes while the array may still move.
    std::vector<uint32_t> firstChildIndex;
    std::vector<uint32_t> nextSiblingIndex;
};

#endif
