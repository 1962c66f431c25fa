tell application "<APP>"
    try
        tell current document
            set selectedVariants to (variants whose selected is true)
            set variantCount to count of selectedVariants
            
            if variantCount is 0 then
                return ""
            end if
            
            set filePaths to {}
            
            repeat with v in selectedVariants
                try
                    set parentImg to parent image of v
                    set imgFile to file of parentImg
                    set end of filePaths to POSIX path of imgFile
                on error
                    -- Skip variants without files
                end try
            end repeat
            
            -- Join paths with newline
            set AppleScript's text item delimiters to linefeed
            set pathString to filePaths as string
            set AppleScript's text item delimiters to ""
            
            return pathString
        end tell
    on error errMsg number errNum
        return "ERROR:" & errMsg & " (code: " & errNum & ")"
    end try
end tell