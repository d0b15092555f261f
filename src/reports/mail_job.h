#pragma once
// The report mail: the day's mail workbook sent to the enabled rows of `mailreport`.
#include "mail/smtp_client.h"
#include "reports/indicators.h"

namespace eq::reports {

// At each firing: reads `mailreport` afresh (the last row whose `type` is exactly "1" is the
// sender with its password, subject and body; every other row a recipient), attaches the
// day's mail workbook when it can be read, sends once and prints "发送成功" or
// "sent err <reason>". Never throws; a fault is logged as " SendMail pnic err".
void SendMail(const ReportEnv& env, const mail::SmtpServer& server);

}  // namespace eq::reports
