// Stripping HTML from text with libxml2's forgiving HTML parser.

#include <libxml/HTMLparser.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/app.h"
#include "type/contract.h"
#include "type/text.h"

ZEM_MODULE_DETAILS(ZemTextHtml, R"({"title":"ZemTextHtml","description":"Removes HTML markup from text.",)"
                                R"("keywords":["html","strip","markup"],"version":"1.0.0",)"
                                R"("dependencies":["ZemText","libxml2"]})")

namespace {

// What libxml2 reports while we parse goes to our log, never straight to
// standard error. Its messages quote the input, so they are quoted in turn.
void ZemXmlError(void *userData, xmlErrorPtr error) {
  if (!error) return;
  std::string message = error->message ? error->message : "unknown libxml2 error";
  if (!message.empty() && message.back() == '\n') message.pop_back();
  ZEM_LOG("Error: %s (line %i)", ZemLog_quote(message).c_str(), error->line);
}

// Some of libxml2's messages bypass the structured mechanism and arrive in
// printf pieces; each piece becomes a line of its own.
void ZemXmlGenericError(void *userData, const char *format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  size_t length = std::strlen(message);
  while (length && (message[length - 1] == '\n' || message[length - 1] == ' ')) message[--length] = '\0';
  if (length) ZEM_LOG("Error: %s", ZemLog_quote(std::string_view(message, length)).c_str());
}

// Our handlers, on this thread, while one of our parses runs; whatever the
// thread had before (another library's, or libxml2's own) afterwards. libxml2
// keeps its handlers per thread, so nothing else in the process sees ours.
class OurErrorHandlers {
 public:
  OurErrorHandlers()
      : structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, ZemXmlError);
    xmlSetGenericErrorFunc(nullptr, ZemXmlGenericError);
  }
  ~OurErrorHandlers() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  OurErrorHandlers(const OurErrorHandlers &) = delete;
  OurErrorHandlers &operator=(const OurErrorHandlers &) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void *structuredContext_;
  xmlGenericErrorFunc generic_;
  void *genericContext_;
};

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

}  // namespace

extern "C" ZemText ZemText_removeHtml(const ZemText html) {
  if (!html) return nullptr;
  if (!*html) return ZemText_make("");
  if (!std::strpbrk(html, "&<")) return ZemText_make(html);

  // The parser's global state, once, before any thread parses: at the first
  // use, since most programs never parse and its set-up reads in much of the
  // library.
  [[maybe_unused]] static const bool parserInitialised = (xmlInitParser(), true);
  OurErrorHandlers handlers;
  htmlDocPtr document = htmlReadDoc(reinterpret_cast<const xmlChar *>(html), "", "UTF-8", kParseOptions);
  if (!document) return nullptr;

  xmlXPathContextPtr context = xmlXPathNewContext(document);
  xmlXPathObjectPtr found =
      context ? xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>("//style|//script"), context) : nullptr;
  if (!found) {
    if (context) xmlXPathFreeContext(context);
    xmlFreeDoc(document);
    return nullptr;
  }
  if (xmlNodeSetPtr nodes = found->nodesetval) {
    // Detach every element before freeing any, so that freeing one can never
    // take another one of the set down with it.
    std::vector<xmlNodePtr> removed(nodes->nodeTab, nodes->nodeTab + nodes->nodeNr);
    for (xmlNodePtr node : removed) xmlUnlinkNode(node);
    for (xmlNodePtr node : removed) xmlFreeNode(node);
  }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(context);

  ZemText text;
  xmlNodePtr root = xmlDocGetRootElement(document);
  xmlChar *content = root ? xmlNodeGetContent(root) : nullptr;
  text = ZemText_make(reinterpret_cast<const char *>(content));
  if (content) xmlFree(content);
  xmlFreeDoc(document);
  return text;
}
