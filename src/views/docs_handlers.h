#pragma once
// The route handlers of equipment documents and pictures: parse the request, call the area's
// function, answer. Every answer carries "X-Content-Type-Options: nosniff".
#include "http/context.h"

namespace eq::views {

void UploadFile(http::Context& c);         // POST /authdata/upload/:id/:name, /data/upload
void UploaderImage(http::Context& c);      // POST uploaderimage
void UploadFiles(http::Context& c);        // POST uploads
void GetFileRaw(http::Context& c);         // GET getfileraw/:filename
void DownloadFile(http::Context& c);       // GET downloadfile/:filename (an eq_doc id)
void GetOriginImage(http::Context& c);     // getoriginimage/:filename (an eq_pic id)
void GetThumbnailImage(http::Context& c);  // GET getthumbnailimage/:filename (an eq_pic id)
void RemovePicByName(http::Context& c);    // POST removeimage
void RemoveFileByName(http::Context& c);   // POST /authdata/removefile/:id, /data/removefile

// The answers of the upload routes to a body over their limit, given from the request's head
// (the listener reads no byte of such a body).
void UploadFileTooLarge(http::Context& c);
void UploaderImageTooLarge(http::Context& c);
void UploadFilesTooLarge(http::Context& c);
// The picture upload's answer when the decode queue has no room for it.
void UploaderImageBusy(http::Context& c);

}  // namespace eq::views
