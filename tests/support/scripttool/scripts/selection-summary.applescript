tell application "<APP>"
    try
        tell current document
            set selCount to count of (variants whose selected is true)
            set docName to name
            set docKind to kind
            set docType to docKind as text
            
            -- Check output validity based on document type
            -- For catalogs: valid if output is set (full path starting with /)
            -- For sessions: valid if output is set AND doesn't contain ? (invalid paths like /????)
            set outputValid to false
            if docType is "catalog" then
                try
                    set outputPath to output
                    set outputPathStr to POSIX path of outputPath
                    -- Only consider it valid if it's a full path (starts with /)
                    if outputPathStr starts with "/" then
                        set outputValid to true
                    end if
                on error errMsg number errNum
                    -- Error -43 means output not set, which means invalid
                    if errNum is not -43 then
                        -- Some other error occurred
                    end if
                end try
            else if docType is "session" then
                try
                    set outputPath to output
                    set outputPathStr to POSIX path of outputPath
                    -- Check if it's a valid path: starts with / and doesn't contain ?
                    if outputPathStr starts with "/" and outputPathStr does not contain "?" then
                        set outputValid to true
                    end if
                on error errMsg number errNum
                    -- Error -43 means output not set, which means invalid
                    if errNum is not -43 then
                        -- Some other error occurred
                    end if
                end try
            end if
            
            return docType & "|" & docName & "|" & (selCount as text) & "|" & (outputValid as text)
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell