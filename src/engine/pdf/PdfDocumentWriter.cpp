#include "pdf/PdfDocumentWriter.h"
