/*
 * Turns the exception being handled into one line that starts with the entry point's name, and
 * shows it; an exception that is neither a number nor a text gives the name alone.
 */
#include "plugin/error_boundary.h"

#include "host_api/host_services.h"

void ReportErrorCode(const char* entryPoint, int code) {
  CStringBase<char> line(entryPoint);
  line += " #";
  // The cast makes the code unsigned: -1 is passed on as 4294967295.
  line += NumberToText(static_cast<uint32_t>(code));
  ShowError(line);
}

void ReportErrorText(const char* entryPoint, const char* text) {
  CStringBase<char> line(entryPoint);
  line += ": ";
  line += text;
  ShowError(line);
}

void ReportCurrentFailure(const char* entryPoint) {
  // Nothing may reach the host, not even a failure while composing the box's line.
  try {
    try {
      // Rethrowing lets the handlers below sort the exception by type. With none being handled,
      // this would call std::terminate, which the outer catch cannot stop.
      throw;
    } catch (int code) {
      ReportErrorCode(entryPoint, code);
    } catch (const CStringBase<char>& text) {
      ReportErrorText(entryPoint, text);
    } catch (const char* text) {
      ReportErrorText(entryPoint, text);
    } catch (...) {
      ShowError(entryPoint);
    }
  } catch (...) {
  }
}
