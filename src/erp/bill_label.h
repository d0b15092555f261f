#pragma once
// The bill that the current thread is posting, for the failure lines of that posting. Postings
// run side by side on the hook workers, and a line such as "http do : timeout" or a refusal of
// the ERP says nothing by itself; each such line starts with the posting's label instead:
//   SAP stock-in "RK-0001": laid proof error:SycnSap: http do : ...
//   EAS stock-in "RK-0001" (typeIn 1): EASBillSync err 查询结果为空
// The same label opens the line of a posting that was never made ("... not sent: ...").
#include <string>
#include <string_view>

#include "json/json.h"

namespace eq::erp {

// Whether a value can name a bill: a non-empty text or a number.
bool namesBill(const json::Json& value);

// "<erp> <kind> <code>", the code as JSON (quoted, control characters escaped), "-" when the
// entry gives no text or number.
std::string billLabel(std::string_view erp, std::string_view kind, const json::Json& code);

// The code as one text (a number in decimal), for keys; "-" as above.
std::string billKeyText(const json::Json& code);

// Sets the current thread's label for its lifetime (the previous one comes back afterwards).
class PostingOf final {
public:
    explicit PostingOf(std::string label);
    ~PostingOf();
    PostingOf(const PostingOf&) = delete;
    PostingOf& operator=(const PostingOf&) = delete;

private:
    std::string previous_;
};

// The current label followed by ": ", or "" outside a posting.
std::string postingPrefix();
// `text` headed by the current label.
std::string labelled(std::string_view text);
// An error or warning line of the levelled logger, headed by the current label.
void postingError(std::string_view text);
void postingWarning(std::string_view text);

}  // namespace eq::erp
