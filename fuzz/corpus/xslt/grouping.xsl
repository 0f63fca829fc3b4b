<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" indent="yes"/>
<xsl:strip-space elements="*"/>
<xsl:template match="/"><g><xsl:for-each-group select="//*" group-by="local-name()">
<xsl:choose><xsl:when test="count(current-group()) gt 1"><m k="{current-grouping-key()}"/></xsl:when>
<xsl:otherwise><xsl:number level="any" format="i"/><xsl:copy/></xsl:otherwise></xsl:choose>
</xsl:for-each-group><xsl:analyze-string select="'a1b22'" regex="[0-9]+"><xsl:matching-substring><n><xsl:value-of select="regex-group(0)"/></n></xsl:matching-substring><xsl:non-matching-substring><xsl:value-of select="."/></xsl:non-matching-substring></xsl:analyze-string>
<xsl:value-of select="format-number(1234.5, '#,##0.00'), format-date(current-date(), '[D01]/[M01]/[Y0001]'), format-integer(12, 'Ww')"/>
</g></xsl:template>
</xsl:stylesheet>
